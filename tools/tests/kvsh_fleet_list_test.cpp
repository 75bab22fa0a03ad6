// The fleet's LIST, command and report, as plain functions.
#include <gtest/gtest.h>
#include <json/json.h>

#include "fleet.h"
#include "fleet_job.h"
#include "fleet_list.h"

namespace kvsh {
namespace {

// Tests the fleet's LIST parser, command parser, resume reader and key byte directly on text and
// JSON, with no controller running. Base builds the command-line Invocation that each LIST line
// starts from. Its key and timeout let a test tell values written on a line apart from values
// taken from the command line.
Invocation Base() {
    Invocation inv;
    inv.key = "62719405";
    inv.timeoutSeconds = 2;
    return inv;
}

TEST(FleetList, ReadsEveryWayWithNamesKeysAndComments) {
    const auto t = ParseFleetList(
        "# plant A\n"
        "udp 10.0.0.5 name=boiler key=11112222\n"
        "\n"
        "  serial /dev/ttyUSB0:9600-8-1-偶校验\r\n"
        "usb 2 name=锅炉-3\n",
        Base());
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].line, 2);
    EXPECT_EQ(t[0].name, "boiler");
    EXPECT_EQ(t[0].inv.key, "11112222");
    EXPECT_EQ(ConnectionText(t[0].inv), "udp 10.0.0.5");
    // With no name=, the serial entry is expected to take the device file's base name, without the
    // settings after the colon.
    EXPECT_EQ(t[1].name, "ttyUSB0");
    EXPECT_EQ(t[1].inv.key, "62719405") << "the key of the command line";
    EXPECT_EQ(t[1].inv.serial, "/dev/ttyUSB0:9600-8-1-偶校验");
    EXPECT_EQ(t[2].name, "锅炉-3");
    EXPECT_EQ(t[2].inv.usbIndex, 2);
    EXPECT_EQ(t[2].inv.timeoutSeconds, 2) << "the options of the command line";
}

TEST(FleetList, RefusesABadLineNamingIt) {
    // Each case pairs a bad LIST with a fragment its UsageError must contain. Duplicates are
    // caught by connection, so the same serial device with other settings still clashes, and
    // separately by name. A second name= is refused as an unknown word, and a text of only
    // comments and blanks is refused as a whole.
    struct Case {
        std::string list, fragment;
    } cases[] = {
        {"udp 10.0.0.5\nudp 10.0.0.300\n", "LIST line 2: '10.0.0.300' is not an IPv4"},
        {"udp 10.0.0.5\ntcp 10.0.0.6\n", "LIST line 2: 'tcp' is not a way"},
        {"udp\n", "LIST line 1: 'udp' names no address"},
        {"udp 224.0.0.1\n", "LIST line 1: 224.0.0.1 is not the address of one controller"},
        {"usb x\n", "LIST line 1: 'x' is not a USB device index"},
        {"udp 10.0.0.5 colour=red\n", "LIST line 1: 'colour=red' is neither"},
        {"udp 10.0.0.5 name=a name=b\n", "LIST line 1: 'name=b' is neither"},
        {"udp 10.0.0.5 name=../x\n", "LIST line 1: a name may not"},
        {"udp 10.0.0.5 name=.hidden\n", "LIST line 1: a name may not"},
        {"udp 10.0.0.5\n\nudp 10.0.0.5 name=again\n",
         "LIST line 3: udp 10.0.0.5 is listed on line 1 already"},
        {"serial /dev/null:9600-8-1\nserial /dev/null\n",
         "LIST line 2: serial /dev/null is listed"},
        {"udp 10.0.0.5 name=a\nudp 10.0.0.6 name=a\n",
         "LIST line 2: the name 'a' is used on line 1"},
        {"# nothing\n\n", "LIST names no controller"},
    };
    // An accepted list fails the test through ADD_FAILURE. Any exception other than UsageError
    // leaves the loop and fails the test as well.
    for (const Case& c : cases) {
        try {
            ParseFleetList(c.list, Base());
            ADD_FAILURE() << "accepted: " << c.list;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos)
                << c.list << " -> " << e.what();
        }
    }
}

// Slot 5 is accepted and slot 6 is refused. text joins the words with spaces, the same form the
// report test below stores as its command.
TEST(FleetCommand, ParsesEachCommandAndRefusesOthers) {
    EXPECT_EQ(ParseFleetCommand({"firmware", "backup", "d"}).kind, FleetCommand::Kind::kBackup);
    EXPECT_EQ(ParseFleetCommand({"firmware", "upgrade", "f.fw"}).path, "f.fw");
    EXPECT_EQ(ParseFleetCommand({"flash", "save", "5"}).slot, 5);
    EXPECT_EQ(ParseFleetCommand({"snapshot", "d"}).text, "snapshot d");
    EXPECT_EQ(ParseFleetCommand({"stop"}).kind, FleetCommand::Kind::kStop);
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"flash", "save", "6"},
                                               {"snapshot"},
                                               {"firmware", "erase", "d"},
                                               {"settings", "set", "slot=1"},
                                               {"tree"}})
        EXPECT_THROW(ParseFleetCommand(bad), UsageError);
}

// Only "done" entries count; failed and stopped ones are visited again. Each key is the name and
// the connection joined by a newline. A report of another command, or a value that is not a
// report, throws rather than resuming.
TEST(FleetReport, ResumeTakesOnlyTheDoneControllersOfTheSameCommand) {
    Json::Value report;
    report["command"] = "snapshot d";
    Json::Value a, b, c;
    a["name"] = "a";
    a["connection"] = "udp 10.0.0.5";
    a["result"] = "done";
    b = a;
    b["name"] = "b";
    b["result"] = "failed";
    c = a;
    c["name"] = "c";
    c["result"] = "stopped";
    report["controllers"].append(a);
    report["controllers"].append(b);
    report["controllers"].append(c);
    EXPECT_EQ(DoneInReport(report, "snapshot d"), std::set<std::string>{"a\nudp 10.0.0.5"});
    EXPECT_THROW(DoneInReport(report, "firmware backup d"), UsageError);
    EXPECT_THROW(DoneInReport(Json::Value("x"), "snapshot d"), UsageError);
}

// Swapping two digits keeps the sum, so both keys give the same byte. Thirty-two nines sum to 288,
// and 288 mod 256 is 32.
TEST(FleetKeys, KeysWithTheSameDigitSumSaltFramesAlike) {
    EXPECT_EQ(KeyByte("62719405"), KeyByte("62719450"));
    EXPECT_NE(KeyByte("62719405"), KeyByte("12345678"));
    EXPECT_EQ(KeyByte(""), 0u);
    EXPECT_EQ(KeyByte("99999999999999999999999999999999"), (9u * 32) % 256);
}

}  // namespace
}  // namespace kvsh
