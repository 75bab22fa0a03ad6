// The output lines of the device's unsolicited messages, as the program and kvsh both show
// them: every kind of message, messages cut short, and texts that are not GBK.
#include "base/unsolicited_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A message: the 12-byte head (its length, the command code, the u32 parameter) and the body.
std::string Message(int code, const std::string& body, uint32_t param = 0, int declared = -1) {
    // Bytes 0 to 3 hold the length and bytes 8 to 11 the parameter, both least significant byte
    // first, byte 6 holds the code and the other head bytes stay zero; Message(20, "x.a") gives a
    // length of 15 in byte 0.
    std::string m(12, '\0');
    // A declared length, when given, overrides the true one, to make a message whose head claims
    // fewer bytes than were sent.
    const uint32_t n = declared < 0 ? uint32_t(12 + body.size()) : uint32_t(declared);
    for (int i = 0; i < 4; ++i) {
        m[size_t(i)] = char((n >> (8 * i)) & 0xFF);
        m[size_t(8 + i)] = char((param >> (8 * i)) & 0xFF);
    }
    m[6] = char(code);
    return m + body;
}

const std::string kTimer = "\xB6\xA8\xCA\xB1\xC6\xF7";  // "定时器" in GBK
const std::string kBad = "\xEF\xBF\xBD";                // U+FFFD in UTF-8
std::string S(const char* text, size_t n) { return std::string(text, n); }

// Pairs level and text so that all lines of a message compare in one EXPECT_EQ; PrintTo lets a
// failed comparison print them readably.
struct Shown {
    int level;
    std::string text;
    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os) { *os << s.level << " \"" << s.text << '"'; }

// Keeps only the level and the text of each line; the decoded name and value are checked
// separately below.
std::vector<Shown> Show(const std::string& m) {
    std::vector<Shown> out;
    for (const auto& l :
         kvs::FormatUnsolicited(reinterpret_cast<const unsigned char*>(m.data()), int(m.size())))
        out.push_back({l.level, l.text});
    return out;
}

TEST(UnsolicitedFormat, EveryKindOfMessageGivesItsLines) {
    const std::string event = "收到监控事件--属性名:";
    // In the info cases the parameter is the entry count and each entry is a level byte and a
    // NUL-ended text: 0x01 gives level 1 and 0xFF gives -1. A count of 5 with one entry gives one
    // line, and a head declaring 18 bytes leaves "zz" unread.
    struct Case {
        const char* what;
        std::string message;
        std::vector<Shown> lines;
    } cases[] = {
        {"monitor event",
         Message(20, kTimer + "-5.a" + S("\0", 1) + "1" + S("\0", 1)),
         {{2, event + "定时器-5.a,当前值:1"}}},
        {"event ending after its name",
         Message(20, "x.a" + S("\0", 1)),
         {{2, event + "x.a,当前值:"}}},
        {"event with a text cut by the message's end",
         Message(20, "x.a"),
         {{2, event + "x.a,当前值:"}}},
        {"padding after the declared length",
         Message(20, "x.a" + S("\0", 1) + "7" + S("\0", 1) + "zz", 0, 12 + 6),
         {{2, event + "x.a,当前值:7"}}},
        {"information lines at their levels",
         Message(100, "\x01" + kTimer + S("\0", 1) + "\xFF" + "bad" + S("\0", 1), 2),
         {{1, "KVS固件信息:  定时器"}, {-1, "KVS固件信息:  bad"}}},
        {"fewer entries than counted",
         Message(100, "\x02ok" + S("\0", 1), 5),
         {{2, "KVS固件信息:  ok"}}},
        {"no entries", Message(100, "", 0), {}},
        {"unknown code", Message(33, "whatever"), {{2, "收到不能识别的KVS消息类型"}}},
        {"shorter than a head", std::string(11, '\0'), {}},
    };
    // The message text in the stream names the failing case.
    for (const Case& c : cases) EXPECT_EQ(Show(c.message), c.lines) << c.what;
}

// A real '?' must pass through; 0x80 starts no character, 0xB6 before '1' (below 0x40) is no pair,
// and a final 0xB6 has no trail byte: each gives exactly one U+FFFD.
TEST(UnsolicitedFormat, BytesThatAreNotGbkShowAsReplacementCharacters) {
    struct Case {
        const char* what;
        std::string gbk;
        std::string shown;
    } cases[] = {
        {"plain text and a real question mark", "a?b", "a?b"},
        {"whole characters", kTimer, "定时器"},
        {"a byte no character starts with",
         "a\x80"
         "b",
         "a" + kBad + "b"},
        {"0xFF", "\xFF" + kTimer, kBad + "定时器"},
        {"a lead byte before ASCII",
         "\xB6"
         "1",
         kBad + "1"},
        {"a lead byte cut by the end", "ab\xB6", "ab" + kBad},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvs::DeviceText(c.gbk.data(), c.gbk.size()), c.shown) << c.what;
    // The monitor event's texts go the same way.
    const std::string m = Message(20, "a\x80" + S("\0", 1) + "\xB6" + S("\0", 1));
    const auto lines =
        kvs::FormatUnsolicited(reinterpret_cast<const unsigned char*>(m.data()), int(m.size()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].name, "a" + kBad);
    EXPECT_EQ(lines[0].value, kBad);
    EXPECT_TRUE(lines[0].hasValue);
}

}  // namespace
