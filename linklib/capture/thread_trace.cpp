#include "thread_trace.h"

#include <cstring>
#include <string>

#include "gbk.h"

namespace kvs::capture {

namespace {

thread_local ThreadTrace t_trace;

// The longest prefix of text within limit bytes that does not end inside a two-byte GBK
// character (lead bytes 0x81-0xFE).
size_t CutGbk(const char* text, size_t limit) {
    size_t i = 0;
    while (text[i] && i < limit) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t width = c >= 0x81 && c <= 0xFE && text[i + 1] ? 2 : 1;
        if (i + width > limit) break;
        i += width;
    }
    return i;
}

// The longest prefix within limit bytes that does not end inside a UTF-8 character.
size_t CutUtf8(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s.size();
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

ThreadTrace& ThisThread() { return t_trace; }

Operation ThreadTrace::Current() const {
    if (depth == 0) return {};
    const Level& l = levels[depth <= kOperationDepth ? depth - 1 : kOperationDepth - 1];
    return {{l.gbk, l.gbk_n}, {l.utf8, l.utf8_n}};
}

void BeginOperation(const char* name) {
    ThreadTrace& t = t_trace;
    if (t.depth < kOperationDepth) {
        ThreadTrace::Level& l = t.levels[t.depth];
        const size_t n = name ? CutGbk(name, kOperationBytes) : 0;
        if (n) std::memcpy(l.gbk, name, n);
        l.gbk[n] = '\0';
        l.gbk_n = static_cast<uint8_t>(n);
        // Converted once here, so that captures write UTF-8 without converting per frame.
        const std::string utf8 = n ? GbkToUtf8(std::string(name, n)) : std::string();
        const size_t u = CutUtf8(utf8, kOperationUtf8Bytes);
        if (u) std::memcpy(l.utf8, utf8.data(), u);
        l.utf8[u] = '\0';
        l.utf8_n = static_cast<uint8_t>(u);
    }
    ++t.depth;
}

void EndOperation() {
    if (t_trace.depth > 0) --t_trace.depth;
}

Operation CurrentOperation() { return t_trace.Current(); }

}  // namespace kvs::capture
