// The conversions of gbk.h with the Windows code pages: through UTF-16, the way Windows
// converts between its code pages. Input that does not convert becomes '?'.
#include <windows.h>

#include <string>

#include "gbk.h"

namespace kvs {

namespace {

constexpr UINT kGbk = 936;

std::wstring Widen(UINT from, const std::string& in) {
    if (in.empty()) return {};
    const int n = MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), w.data(), n);
    return w;
}

std::string Narrow(UINT to, const std::wstring& w) {
    if (w.empty()) return {};
    // UTF-8 takes no default character; every UTF-16 unit has a UTF-8 form there.
    const char* fallback = to == CP_UTF8 ? nullptr : "?";
    const int n = WideCharToMultiByte(to, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      fallback, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(to, 0, w.data(), static_cast<int>(w.size()), out.data(), n, fallback,
                            nullptr);
    return out;
}

}  // namespace

std::string Utf8ToGbk(const std::string& utf8) { return Narrow(kGbk, Widen(CP_UTF8, utf8)); }
std::string GbkToUtf8(const std::string& gbk) { return Narrow(CP_UTF8, Widen(kGbk, gbk)); }

}  // namespace kvs
