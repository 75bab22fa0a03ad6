/*
 * Formats log lines into a ring of 32 time-stamped entries and, when both a host window and a post
 * function are registered, posts each entry's address to that window. Each writer claims its entry
 * from an atomic counter, so the ring wraps and an entry is overwritten 32 lines later. The window
 * and the post function are separate atomics, set independently by the C registration calls. Log
 * formats a library text chosen by id, and ReportFrameError picks that text from a frame error.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kvsh_user.h"
#include "time_os.h"

namespace kvs {

namespace {
constexpr int kRingSize = 32;
KVS_LOG_ENTRY g_ring[kRingSize];
std::atomic<unsigned> g_next{0};
std::atomic<KVS_HWND> g_wnd{nullptr};
std::atomic<KVS_POST_FUNC> g_post{nullptr};
}  // namespace

void LogV(unsigned level, const char* fmt, va_list args) {
    if (!fmt) return;
    // Each message takes its own entry, so concurrent writers never share one.
    unsigned index = g_next.fetch_add(1, std::memory_order_relaxed) % kRingSize;
    KVS_LOG_ENTRY& e = g_ring[index];
    // vsnprintf cuts the message to fit the entry's text buffer and always leaves it
    // NUL-terminated.
    std::vsnprintf(e.text, sizeof e.text, fmt, args);
    LocalTimeOfDay(e.time, sizeof e.time);
    KVS_HWND wnd = g_wnd.load();
    KVS_POST_FUNC post = g_post.load();
    // Both are needed: a window registered without a post function receives nothing.
    if (wnd && post)
        post(wnd, KVS_WM_INFO_MESSAGE, static_cast<uintptr_t>(level),
             reinterpret_cast<intptr_t>(&e));
}

void Log(unsigned level, TextId id, ...) {
    va_list args;
    va_start(args, id);
    LogV(level, Text(id), args);
    va_end(args);
}

void ReportFrameError(const char* transport, FrameError error, unsigned a, unsigned b) {
    switch (error) {
        case FrameError::kBadLead:
            Log(KVS_LEVEL_ERROR, TextId::kBadLead, transport, a);
            break;
        case FrameError::kBadChecksum:
            Log(KVS_LEVEL_ERROR, TextId::kBadChecksum, transport, a, b);
            break;
        case FrameError::kTooLong:
            Log(KVS_LEVEL_ERROR, TextId::kFrameTooLong, transport, a);
            break;
        case FrameError::kOverflow:
            Log(KVS_LEVEL_ERROR, TextId::kRxOverflow, transport, a);
            break;
    }
}

// The entry the next message will take; for example, after 35 messages it is 35 % 32 = 3.
int LogRingNext() { return static_cast<int>(g_next.load() % kRingSize); }

}  // namespace kvs

extern "C" {

KVS_API void KVS_RegistInfoPostFunc(KVS_POST_FUNC post) { kvs::g_post.store(post); }
KVS_API void KVS_RegistInfoWnd(KVS_HWND wnd) { kvs::g_wnd.store(wnd); }
KVS_API void KVS_UnregistInfoWnd(void) { kvs::g_wnd.store(nullptr); }

KVS_API void KVS_VPrintf(unsigned int level, const char* fmt, va_list args) {
    kvs::LogV(level, fmt, args);
}

KVS_API void KVS_Printf(unsigned int level, const char* fmt, ...) {
    if (!fmt) return;
    va_list args;
    va_start(args, fmt);
    kvs::LogV(level, fmt, args);
    va_end(args);
}

}  // extern "C"
