// The names a request carries, as one text for traffic lists: "component.attribute", the
// component (or type) alone, or a batch's name list; "" for commands that name nothing.
// Pure; reads only within the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvs::capture {

constexpr size_t kObjectBytes = 127;

// msg: a request message of n bytes (head included). The result is GBK like the message and
// is cut at kObjectBytes on a character boundary.
std::string RequestObject(const uint8_t* msg, size_t n);

}  // namespace kvs::capture
