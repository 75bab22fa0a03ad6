// The file helpers of atomic_file.h on Windows: the temporary file is created beside the
// target, written, flushed (FlushFileBuffers) and moved over the target with
// MoveFileEx(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A path that names a
// directory or a device ("NUL", "COM1") is refused. Windows keeps permissions in the folder's
// inherited ACL, which the replaced file gets as well. Symbolic links are rare on Windows and
// are replaced rather than followed.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/atomic_file.h"

namespace kvs {

namespace {

std::string SystemText(DWORD code) {
    char buf[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buf, sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(code) : text;
}

bool Failed(std::string* error, const std::string& path, const std::string& cause) {
    if (error) *error = "cannot write " + path + ": " + cause;
    return false;
}

// "a directory" or "a device" for what a file write must not replace; nullptr for a regular
// file or nothing at all.
const char* NotAFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "a directory";
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? nullptr : "a device";
}

bool WriteAll(HANDLE h, const uint8_t* p, size_t n) {
    while (n > 0) {
        const DWORD step = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!WriteFile(h, p, step, &written, nullptr) || written == 0) return false;
        p += written;
        n -= written;
    }
    return true;
}

}  // namespace

bool ResolveWriteTarget(const std::string& path, std::string* target, std::string*) {
    *target = path;
    return true;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string* error) {
    if (path.empty()) return Failed(error, path, "no file name");
    if (const char* kind = NotAFile(path)) return Failed(error, path, kind);

    static std::atomic<unsigned> counter{0};
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string tmp;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%lu.%u", GetCurrentProcessId(), counter++);
        tmp = path + suffix;
        h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return Failed(error, path, SystemText(GetLastError()));
    bool ok = WriteAll(h, static_cast<const uint8_t*>(data), size) && FlushFileBuffers(h);
    DWORD saved = ok ? 0 : GetLastError();
    if (!CloseHandle(h) && ok) {
        ok = false;
        saved = GetLastError();
    }
    if (ok && !MoveFileExA(tmp.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        saved = GetLastError();
    }
    if (!ok) {
        DeleteFileA(tmp.c_str());
        return Failed(error, path, SystemText(saved));
    }
    return true;
}

bool ReadRegularFile(const std::string& path, size_t max_bytes, std::string* out,
                     std::string* error) {
    auto fail = [&](const std::string& cause) {
        if (error) *error = "cannot read " + path + ": " + cause;
        return false;
    };
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail("a directory");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(SystemText(GetLastError()));
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return fail("a device");
    }
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        CloseHandle(h);
        return fail(std::to_string(size.QuadPart) + " bytes, more than the " +
                    std::to_string(max_bytes) + " bytes allowed");
    }
    // Bounded even for a file that grows while it is read.
    out->clear();
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return fail(SystemText(e));
        }
        if (n == 0) break;
        out->append(buf, n);
        if (out->size() > max_bytes) {
            CloseHandle(h);
            out->clear();
            return fail("more than the " + std::to_string(max_bytes) + " bytes allowed");
        }
    }
    CloseHandle(h);
    return true;
}

}  // namespace kvs
