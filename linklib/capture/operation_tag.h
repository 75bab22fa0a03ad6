// Operation tags: the name of the user operation that the calling thread's requests serve, a
// small stack per thread (KVS_BeginOperation / KVS_EndOperation). Thread-local, no locks.
#pragma once

#include <string_view>

namespace kvs::capture {

constexpr int kOperationDepth = 8;
constexpr size_t kOperationBytes = 63;

// Pushes a GBK name, cut at kOperationBytes on a character boundary (NULL counts as "").
// Beyond kOperationDepth levels a push is only counted.
void BeginOperation(const char* name);
// Pops the innermost level; does nothing when none is open.
void EndOperation();
// The innermost kept name of the calling thread, "" when none; valid until the thread pushes
// or pops again.
std::string_view CurrentOperation();

}  // namespace kvs::capture
