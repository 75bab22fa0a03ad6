// The output lines of an unsolicited device message (a monitor event, the controller's
// information lines, anything else), one formatter for the program's output pane and for
// kvsh. Plain C++, no Qt. The message comes from the device and is untrusted: every text is
// bounded by the message's length, and a byte that is not part of a GBK character shows as
// U+FFFD (never as '?', which the device may really have sent).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kvs {

struct UnsolicitedLine {
    enum Kind { Monitor, Info, Unknown };
    Kind kind = Unknown;
    int level = 0;     // the log level (KVS_LEVEL_*) the line is shown at
    std::string text;  // the whole line, UTF-8
    // The decoded parts, for machine-readable output:
    std::string name;       // Monitor: the attribute's full name; Info: the entry's text
    std::string value;      // Monitor: the value text, "" when the message ended before it
    bool hasValue = false;  // Monitor: whether the message held a value
    int code = 0;           // the message's command code
};

// Each line of the message with its level; nothing for a message shorter than a message head.
std::vector<UnsolicitedLine> FormatUnsolicited(const unsigned char* msg, int length);

// GBK bytes (exactly length of them, NULs included) as UTF-8, one U+FFFD for each byte that
// is not part of a GBK character.
std::string DeviceText(const char* gbk, size_t length);

}  // namespace kvs
