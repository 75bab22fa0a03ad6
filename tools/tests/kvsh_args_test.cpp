/*
 * Tests kvsh's argument handling and startup-settings editing as plain functions, with no
 * controller involved. ParseCommandLine turns the words and an optional environment key into an
 * Invocation, or throws UsageError. CommandHelp and GeneralHelp supply the help texts.
 * SettingsLines and SettingsJson render a StartupSettings, and ApplySetting edits it one
 * "name=value" at a time. SplitValueList cuts a semicolon-ended value list. Each test builds its
 * own input, so the tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "args.h"
#include "settings.h"

namespace kvsh {
namespace {

TEST(CommandLine, ConnectionAndOutputOptionsMayStandAnywhere) {
    // Options are mixed in among the command words. The parser must pull out the link, output and
    // timeout options wherever they stand, and keep every other word, UTF-8 names included, in its
    // original order.
    Invocation inv = ParseCommandLine(
        {"get", "--udp", "10.1.2.3", "定时器-1", "--json", "启用定时器", "-v", "--timeout=2.5"},
        nullptr);
    EXPECT_EQ(inv.link, LinkKind::Udp);
    EXPECT_EQ(inv.udp[0], 10);
    EXPECT_EQ(inv.udp[3], 3);
    EXPECT_TRUE(inv.json);
    EXPECT_TRUE(inv.verbose);
    EXPECT_DOUBLE_EQ(inv.timeoutSeconds, 2.5);
    EXPECT_EQ(inv.words, (std::vector<std::string>{"get", "定时器-1", "启用定时器"}));
    // With no --key option and a null environment value, the built-in default key is used.
    EXPECT_EQ(inv.key, kDefaultKey);
}

TEST(CommandLine, KeyComesFromOptionThenEnvironmentThenDefault) {
    EXPECT_EQ(ParseCommandLine({"tree"}, nullptr).key, "62719405");
    // An empty environment value falls back to the default just like a null one, so an empty
    // variable counts as unset.
    EXPECT_EQ(ParseCommandLine({"tree"}, "").key, "62719405");
    EXPECT_EQ(ParseCommandLine({"tree"}, "11112222").key, "11112222");
    // The option takes precedence over the environment value.
    EXPECT_EQ(ParseCommandLine({"--key", "33334444", "tree"}, "11112222").key, "33334444");
}

TEST(CommandLine, NegativeNumbersAndWordsAfterDoubleDashAreArguments) {
    // A word that starts with a dash followed by digits is not taken as an option, so a negative
    // value reaches the words.
    Invocation inv = ParseCommandLine({"set", "a-1", "x", "-5"}, nullptr);
    EXPECT_EQ(inv.words.back(), "-5");
    // After "--" every word is an argument, so "--json" stays a word and does not turn JSON output
    // on.
    inv = ParseCommandLine({"set", "a-1", "x", "--", "--json"}, nullptr);
    EXPECT_EQ(inv.words.back(), "--json");
    EXPECT_FALSE(inv.json);
}

TEST(CommandLine, RejectsBadOptionsWithUsageErrors) {
    // Each entry is a whole command line that must be refused. The cases are: an address byte over
    // 255, too few or too many address parts, a five-digit part, a missing or non-numeric operand,
    // a zero timeout, a serial spec with no port, an unknown option, a value on a plain flag, two
    // links at once, job counts of 0 or 65 or with trailing text, an empty --resume, and
    // --volatile given a value.
    const std::vector<std::vector<std::string>> bad = {
        {"--udp", "127.0.0.256", "tree"},
        {"--udp", "1.2.3", "tree"},
        {"--udp", "1.2.3.4.5", "tree"},
        {"--udp", "01234.1.1.1", "tree"},
        {"--udp"},
        {"--usb", "x", "tree"},
        {"--usb", "-1", "tree"},
        {"--timeout", "0", "tree"},
        {"--timeout", "abc", "tree"},
        {"--serial", ":9600", "tree"},
        {"--frobnicate", "tree"},
        {"--json=yes", "tree"},
        {"--udp", "1.2.3.4", "--usb", "0", "tree"},
        {"--jobs", "0", "fleet", "l", "run"},
        {"--jobs", "65", "fleet", "l", "run"},
        {"--jobs", "4x", "fleet", "l", "run"},
        {"--resume=", "fleet", "l", "run"},
        {"--volatile=1", "diff", "a", "b"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // The joined words name the failing case in the test output.
        SCOPED_TRACE(joined);
        try {
            ParseCommandLine(args, nullptr);
            // Reaching this line means a bad command line was accepted. Any exception other than
            // UsageError escapes the catch and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // Every refusal must carry the usage exit status, not just any error.
            EXPECT_EQ(e.code, kExitUsage);
        }
    }
}

TEST(CommandLine, EveryCommandHasHelp) {
    for (const char* c :
         {"tree",    "attrs",    "get", "set",  "add",      "del",   "link",     "unlink",
          "upload",  "download", "run", "stop", "restart",  "flash", "settings", "firmware",
          "monitor", "boot",     "usb", "help", "snapshot", "diff",  "fleet"}) {
        SCOPED_TRACE(c);
        auto h = CommandHelp(c);
        ASSERT_TRUE(h.has_value());
        // Each command's help must contain the shared synopsis followed by the command name. The
        // general help must list each command indented by two spaces.
        EXPECT_NE(h->find(std::string("kvsh [CONNECTION] [--json] [-v] ") + c), std::string::npos);
        EXPECT_NE(GeneralHelp().find(std::string("  ") + c), std::string::npos);
    }
    // An unknown command yields no help at all, rather than an empty text.
    EXPECT_FALSE(CommandHelp("frobnicate").has_value());
}

// ---------------------------------------------------------------------------------------------

TEST(StartupSettingsView, DecodesTheSerialByteWithTheDialogLabels) {
    StartupSettings s;
    s.serial = 0x53;  // 115200 baud, 8 data bits, one stop bit, odd parity
    s.device = 3;
    s.slot = 2;
    const uint8_t ip[4] = {192, 168, 1, 10};
    std::copy(ip, ip + 4, s.record.deviceIp);
    s.record.clientPort = 0xFFFFFFFF;  // shown as signed decimal
    std::memcpy(s.record.key, "62719405", 8);
    // SettingsLines returns label/value pairs. The lookup below yields "<missing>" for an absent
    // label, so the failure message stays readable.
    auto lines = SettingsLines(s);
    auto find = [&](const std::string& label) {
        for (auto& [l, v] : lines)
            if (l == label) return v;
        return std::string("<missing>");
    };
    EXPECT_EQ(find("通讯设备选择："), "UDP口通讯");
    EXPECT_EQ(find("串口波特率："), "115200");
    EXPECT_EQ(find("串口数据位："), "8");
    EXPECT_EQ(find("串口停止位："), "1");
    EXPECT_EQ(find("串口校验位："), "奇校验");
    EXPECT_EQ(find("设备IP："), "192.168.1.10");
    EXPECT_EQ(find("客户端端口号："), "-1");
    EXPECT_EQ(find("启动配置文件选择："), "配置文件槽位2");
    EXPECT_EQ(find("秘钥："), "62719405");
    // Exactly fifteen pairs are expected, so a line added to or dropped from the view fails here.
    EXPECT_EQ(lines.size(), 15u);
    // The JSON view of the same settings uses English keys and plain numbers instead of the
    // Chinese labels.
    Json::Value j = SettingsJson(s);
    EXPECT_EQ(j["baud"].asInt(), 115200);
    EXPECT_EQ(j["parity"].asString(), "odd");
    EXPECT_EQ(j["key"].asString(), "62719405");
}

TEST(StartupSettingsEdit, AssignmentsSetTheirBitsAndFields) {
    StartupSettings s;
    std::string error;
    for (const char* a : {"baud=9600", "data-bits=6", "stop-bits=2", "parity=偶校验"})
        ASSERT_TRUE(ApplySetting(s, a, &error)) << a << ": " << error;
    EXPECT_EQ(s.serial, 0xA0);  // the dialog's 9600/6/2/even
    ASSERT_TRUE(ApplySetting(s, "parity=odd", &error));
    ASSERT_TRUE(ApplySetting(s, "baud=115200", &error));
    ASSERT_TRUE(ApplySetting(s, "data-bits=8", &error));
    ASSERT_TRUE(ApplySetting(s, "stop-bits=1", &error));
    // All four fields change between 0xA0 and 0x53, and they are set back in a different order.
    // The byte comes out right only if each assignment touches nothing but its own bits.
    EXPECT_EQ(s.serial, 0x53);
    for (const char* a :
         {"device=udp", "slot=5", "gateway=10.0.0.1", "modbus-port=502", "key=12345678"})
        ASSERT_TRUE(ApplySetting(s, a, &error)) << a << ": " << error;
    // "device=udp" stores the same number 3 that the view shows as UDP.
    EXPECT_EQ(s.device, 3);
    EXPECT_EQ(s.slot, 5);
    EXPECT_EQ(s.record.gateway[0], 10);
    EXPECT_EQ(uint32_t{s.record.modbusPort}, 502u);
    EXPECT_EQ(std::string(s.record.key, 8), "12345678");
    // A device may also be named by its Chinese label; this one maps to 1.
    ASSERT_TRUE(ApplySetting(s, "device=USB转串口通讯", &error));
    EXPECT_EQ(s.device, 1);
}

TEST(StartupSettingsEdit, RefusesBadAssignmentsAndLeavesTheSettingsUnchanged) {
    StartupSettings s;
    s.serial = 0x53;
    std::memcpy(s.record.key, "62719405", 8);
    // The whole struct is copied and compared byte for byte after every refusal, so a setter that
    // writes before it validates fails the test.
    const StartupSettings before = s;
    // The cases are: values out of range, a short address, a port over 65535, a non-numeric port,
    // keys of 7 and 9 characters, an unknown name, a missing value, and a missing name.
    const char* bad[] = {"baud=4800",     "data-bits=5",   "stop-bits=1.5",
                         "parity=mark",   "slot=6",        "slot=-1",
                         "device=5",      "gateway=1.2.3", "modbus-port=65536",
                         "client-port=x", "key=1234567",   "key=123456789",
                         "colour=red",    "baud",          "=9600"};
    for (const char* a : bad) {
        SCOPED_TRACE(a);
        std::string error;
        EXPECT_FALSE(ApplySetting(s, a, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    }
    std::string error;
    ApplySetting(s, "key=123456789", &error);
    // The key-length error carries a fixed Chinese text; the device tests also look for this text
    // in kvsh's stderr.
    EXPECT_EQ(error, "秘钥修改失败，秘钥必须为8位！！");
}

}  // namespace
}  // namespace kvsh

namespace {

TEST(ValueList, SplitsValuesEachEndedBySemicolon) {
    using V = std::vector<std::string>;
    // SplitValueList gives nullopt when text is left after the last semicolon. An empty string
    // gives an empty list, and ";;" gives two empty values.
    const std::pair<std::string, std::optional<V>> cases[] = {
        {"1;true;", V{"1", "true"}}, {";;", V{"", ""}}, {"", V{}},
        {"1;2", std::nullopt},  // cut after the last separator
        {"x", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(kvsh::SplitValueList(text), want) << text;
}

}  // namespace
