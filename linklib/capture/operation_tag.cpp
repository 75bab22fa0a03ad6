#include "operation_tag.h"

#include <cstring>

namespace kvs::capture {

namespace {

struct Tags {
    char names[kOperationDepth][kOperationBytes + 1];
    size_t lengths[kOperationDepth];
    int depth = 0;  // levels open, kept or only counted
};
thread_local Tags t_tags;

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

}  // namespace

void BeginOperation(const char* name) {
    Tags& t = t_tags;
    if (t.depth < kOperationDepth) {
        const size_t n = name ? CutGbk(name, kOperationBytes) : 0;
        if (n) std::memcpy(t.names[t.depth], name, n);
        t.names[t.depth][n] = '\0';
        t.lengths[t.depth] = n;
    }
    ++t.depth;
}

void EndOperation() {
    if (t_tags.depth > 0) --t_tags.depth;
}

std::string_view CurrentOperation() {
    const Tags& t = t_tags;
    if (t.depth == 0) return {};
    const int top = t.depth <= kOperationDepth ? t.depth - 1 : kOperationDepth - 1;
    return {t.names[top], t.lengths[top]};
}

}  // namespace kvs::capture
