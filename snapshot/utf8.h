// UTF-8 checking shared by the text and JSON writers.
#pragma once

#include <cstddef>
#include <string>

namespace kvs::snap {

// The length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates, at
// most U+10FFFF), or 0 when the bytes there are not one.
size_t Utf8Length(const std::string& s, size_t i);

}  // namespace kvs::snap
