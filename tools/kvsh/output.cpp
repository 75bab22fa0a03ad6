/*
 * Writes JSON values (two-space indented or on one line, non-ASCII kept as UTF-8) and plain lines
 * to standard output.
 */
#include "output.h"

#include <cstdio>

namespace kvsh {

std::string JsonText(const Json::Value& v, bool compact) {
    Json::StreamWriterBuilder b;
    b["indentation"] = compact ? "" : "  ";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

void PrintJson(const Json::Value& v, bool compact) {
    const std::string s = JsonText(v, compact);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    // PrintLine leaves buffering to the stream, but each JSON value is flushed at once.
    std::fflush(stdout);
}

void PrintLine(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace kvsh
