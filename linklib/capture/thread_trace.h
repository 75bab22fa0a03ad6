// What the calling thread is doing, for captures and traffic observers: the stack of operation
// tags (KVS_BeginOperation / KVS_EndOperation), the request it is sending, and the received
// frame whose RecvMsg it runs. All in one thread-local record, found once per hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvs::capture {

constexpr int kOperationDepth = 8;
constexpr size_t kOperationBytes = 63;       // GBK
constexpr size_t kOperationUtf8Bytes = 127;  // room for the UTF-8 form of 63 GBK bytes

class CConnectionTap;
class ReceivedFrame;

// An operation's name in the library's GBK and, for capture files, in UTF-8.
struct Operation {
    std::string_view gbk;
    std::string_view utf8;
};

struct ThreadTrace {
    struct Level {
        char gbk[kOperationBytes + 1];
        char utf8[kOperationUtf8Bytes + 1];
        uint8_t gbk_n;
        uint8_t utf8_n;
    };
    Level levels[kOperationDepth];
    int depth = 0;  // levels open, kept or only counted

    // The request this thread is sending (set by the engine around its send).
    const CConnectionTap* request_tap = nullptr;
    uint32_t request = 0;
    bool request_waits = true;

    // The received frame whose RecvMsg runs on this thread.
    ReceivedFrame* received = nullptr;

    // The innermost kept operation, "" when none.
    Operation Current() const;
};

ThreadTrace& ThisThread();

// Pushes a GBK name, cut at kOperationBytes on a character boundary (NULL counts as "").
// Beyond kOperationDepth levels a push is only counted.
void BeginOperation(const char* name);
// Pops the innermost level; does nothing when none is open.
void EndOperation();
// The calling thread's innermost kept operation; valid until the thread pushes or pops again.
Operation CurrentOperation();

}  // namespace kvs::capture
