#include "gbk.h"

#include <cstring>

namespace kvs {

char* Utf8ToGbk(const char* utf8, char* out, unsigned size) {
    if (!size) return out;
    out[0] = 0;
    if (!utf8) return out;
    std::string g = Utf8ToGbk(std::string(utf8));
    size_t n = g.size() < size - 1 ? g.size() : size - 1;
    // Do not cut a two-byte GBK character in half.
    if (n < g.size()) {
        size_t i = 0;
        while (i < n) i += (static_cast<unsigned char>(g[i]) >= 0x81 && i + 1 < g.size()) ? 2 : 1;
        if (i > n) n -= 1;
    }
    std::memcpy(out, g.data(), n);
    out[n] = 0;
    return out;
}

}  // namespace kvs
