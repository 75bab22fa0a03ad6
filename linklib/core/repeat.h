// Which requests the engine may send again when their reply is late: those whose repetition
// has the same effect as one send (the table in kvsh_user.h, "Repeated requests").
//
// Pure: decided from the request message alone, within its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvs {

// True when the request (whole message, n bytes) is safe to repeat: every read, the key, and
// the writes that set a state (a value other than "true", a link, memory data, the startup
// parameters). False for what creates, deletes, replaces or starts something, and for
// anything it cannot read.
bool IsRepeatSafe(const uint8_t* msg, size_t n);

// Prepares the names the decision compares with (GBK, converted once). Called when a
// connection is made, so that no request allocates.
void PrepareRepeatTable();

}  // namespace kvs
