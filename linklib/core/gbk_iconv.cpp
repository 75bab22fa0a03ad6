// The conversions of gbk.h with iconv (glibc and other POSIX systems).
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "gbk.h"

namespace kvs {

namespace {

// Converts in to out with one iconv descriptor, replacing unconvertible input bytes by '?'.
std::string Convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    // When the conversion pair cannot be opened, the input is returned unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    // Starts at twice the input plus 16 bytes. Each growth doubles the buffer and restores dst at
    // the same offset, since resizing may move the data.
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    while (src_left) {
        // A result other than -1 means all remaining input converted. An invalid or incomplete
        // sequence instead writes one '?' and skips one input byte, so a bad multi-byte sequence
        // can yield several '?'.
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dst_left = out.size() - used;
            continue;
        }
        if (dst_left == 0) {
            size_t used = static_cast<size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dst_left = out.size() - used;
        }
        *dst++ = '?';
        --dst_left;
        ++src;
        --src_left;
    }
    // Trims the string to the bytes actually written.
    out.resize(static_cast<size_t>(dst - out.data()));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string Utf8ToGbk(const std::string& utf8) { return Convert("GBK", "UTF-8", utf8); }
std::string GbkToUtf8(const std::string& gbk) { return Convert("UTF-8", "GBK", gbk); }

}  // namespace kvs
