/*
 * Forms the display name of a request from the NUL-terminated texts after its head: TextAt reads
 * them in order, RequestObject picks by command which ones to use, and CutGbk shortens the result
 * without splitting a two-byte GBK character.
 */
#include "request_object.h"

#include <cstring>

#include "msg.h"

namespace kvs::capture {

namespace {

// The text at *pos (up to its NUL or the end of the message); advances past the NUL.
std::string TextAt(const uint8_t* msg, size_t n, size_t* pos) {
    // A last text without a NUL runs to the message's end, leaving *pos past n, so any later read
    // returns "".
    if (*pos >= n) return {};
    const auto* start = reinterpret_cast<const char*>(msg + *pos);
    const void* nul = std::memchr(start, 0, n - *pos);
    const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : n - *pos;
    *pos += len + 1;
    return std::string(start, len);
}

// Example: with 126 single-byte characters then a lead byte at 126, the pair would end at 128, so
// the cut stays at 126.
std::string CutGbk(const std::string& s) {
    if (s.size() <= kObjectBytes) return s;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t width = c >= 0x81 && c <= 0xFE && i + 1 < s.size() ? 2 : 1;
        if (i + width > kObjectBytes) break;
        i += width;
    }
    return s.substr(0, i);
}

}  // namespace

std::string RequestObject(const uint8_t* msg, size_t n) {
    if (n < kHeadSize) return {};
    size_t pos = kHeadSize;
    // The command byte is at offset 6, with its top bit masked off.
    switch (msg[6] & 0x7F) {
        case kCmdAttrInfoAll:
        case kCmdAddComponent:
        case kCmdDelComponent:
        case kCmdSlotInfo:
        case kCmdGetBatch:
        case kCmdSetBatch:
            return CutGbk(TextAt(msg, n, &pos));
        case kCmdAttrInfo:
        case kCmdGetVal:
        case kCmdGetRealVal:
        case kCmdGetLink:
        case kCmdSetVal:
        case kCmdSetLink:
        case kCmdGetMem:
        case kCmdSetMem: {
            std::string component = TextAt(msg, n, &pos);
            std::string attribute = TextAt(msg, n, &pos);
            // A missing attribute leaves the component alone, with no trailing dot.
            return CutGbk(attribute.empty() ? component : component + "." + attribute);
        }
        default:
            return {};
    }
}

}  // namespace kvs::capture
