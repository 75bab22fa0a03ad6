// Captures of short kvsh sessions over each way against the simulated controller, read back
// with `kvsh decode` and with tshark and the project's Wireshark dissector: both must show the
// commands and fields the test sent, the pairing, the checksum state, and the frames the
// library rejected or was not asked for.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/usb_controller.h"
#include "kvsh_process.h"

namespace {

namespace fs = std::filesystem;
using kvsh_test::Result;

// The links each parameterised capture test runs over; the suite is instantiated once per value.
enum class Link { Udp, Serial, Usb };

// The dissector's fields that the tests compare, in this order.
const std::vector<std::string> kTsharkFields = {
    "kvsh.direction",   "kvsh.request",   "kvsh.cmd",
    "kvsh.reply",       "kvsh.component", "kvsh.attribute",
    "kvsh.value",       "kvsh.state",     "kvsh.frame.checksum.status",
    "kvsh.response_to", "kvsh.datagrams", "kvsh.operation"};

using Row = std::map<std::string, std::string>;

// Runs tshark with the project's Lua dissector over a capture and returns one Row per packet,
// mapping field name to text. The -2 option makes tshark do two passes, so fields that depend on
// later frames, such as kvsh.response_to, get filled in. "occurrence=f" keeps only the first
// occurrence of each field.
std::vector<Row> Tshark(const fs::path& capture, const std::string& key = "") {
    std::vector<std::string> args = {"-X",
                                     std::string("lua_script:") + KVSH_DISSECTOR,
                                     "-2",
                                     "-r",
                                     capture.string(),
                                     "-T",
                                     "fields",
                                     "-E",
                                     "separator=/t",
                                     "-E",
                                     "occurrence=f"};
    // The key is handed to the dissector as its kvsh.key preference, which lets it verify
    // checksums that depend on the key.
    if (!key.empty()) args.insert(args.end(), {"-o", "kvsh.key:" + key});
    for (const std::string& f : kTsharkFields) args.insert(args.end(), {"-e", f});
    Result r = kvsh_test::RunProgram("tshark", args);
    EXPECT_EQ(r.code, 0) << "tshark (install it with scripts/install-deps.sh): " << r.err;
    // A dissector script error shows up in tshark's stderr, and any mention of Lua there fails the
    // test.
    EXPECT_EQ(r.err.find("Lua"), std::string::npos) << r.err;
    std::vector<Row> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        Row row;
        size_t pos = 0;
        // The line is split on tabs in the order of kTsharkFields. When a line has fewer tabs, pos
        // jumps to the line's end and the remaining fields come out empty: "0\t1" gives "0", "1"
        // and then ten empty strings.
        for (const std::string& f : kTsharkFields) {
            const size_t tab = line.find('\t', pos);
            row[f] = line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos);
            pos = tab == std::string::npos ? line.size() : tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

class KvshCaptureTest : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        // The directory is named after the process id, so test processes running side by side do
        // not share files.
        dir = fs::temp_directory_path() / ("kvsh_capture_" + std::to_string(getpid()));
        fs::create_directories(dir);
        device = devsim::Device::CreateDemo();
        std::string error;
        if (GetParam() == Link::Udp) {
            ASSERT_TRUE(device->StartUdp("127.0.0.1", 30001, &error)) << error;
            link = {"--udp", "127.0.0.1"};
        } else if (GetParam() == Link::Serial) {
            // StartPty returns the pseudo terminal's path, or an empty string on failure.
            const std::string path = device->StartPty("", &error);
            ASSERT_FALSE(path.empty()) << error;
            link = {"--serial", path};
        } else {
            usb = std::make_unique<devsim::UsbController>(*device, (dir / "usb.sock").string());
            ASSERT_TRUE(usb->Plug(&error)) << error;
            // KVSH_USB_SIM is set in this process before kvsh is started, so the child inherits it
            // and its library talks to the simulated controller's socket.
            setenv("KVSH_USB_SIM", usb->Path().c_str(), 1);
            link = {"--usb", "0"};
        }
    }
    void TearDown() override {
        // The USB controller is unplugged first. Both variables are then cleared, in case a test
        // failed between setting and unsetting KVSH_CAPTURE.
        usb.reset();
        unsetenv("KVSH_USB_SIM");
        unsetenv("KVSH_CAPTURE");
        device->Stop();
        fs::remove_all(dir);
    }
    Result Kvsh(std::vector<std::string> args, const kvsh_test::Watcher& watch = {}) {
        // The link options go in front of the test's own words.
        args.insert(args.begin(), link.begin(), link.end());
        return kvsh_test::RunProgram(KVSH_PATH, args, watch);
    }
    // `kvsh --json decode`, one JSON object per frame.
    std::vector<Json::Value> Decode(const fs::path& capture, const std::string& key = "") {
        std::vector<std::string> args = {"--json", "decode", capture.string()};
        // decode needs no link; only the key is put in front, so checksums of sent frames can be
        // checked.
        if (!key.empty()) args.insert(args.begin(), {"--key", key});
        Result r = kvsh_test::RunProgram(KVSH_PATH, args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<Json::Value> frames;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // Each output line is one frame, parsed through Result's JSON helper.
            Result one;
            one.out = line;
            frames.push_back(one.Json());
        }
        return frames;
    }
    // The name that decode reports in each frame's "way" field for the current link.
    std::string Way() const {
        return GetParam() == Link::Udp ? "udp" : GetParam() == Link::Serial ? "serial" : "usb";
    }

    fs::path dir;
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::UsbController> usb;
    std::vector<std::string> link;
};

// The decoded frames and the dissector's rows agree, frame by frame, on what the frames are.
void ExpectSameFrames(const std::vector<Json::Value>& decoded, const std::vector<Row>& rows) {
    // Both tools must see the same number of frames before the frames are compared one by one.
    ASSERT_EQ(decoded.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const Json::Value& d = decoded[i];
        const Row& t = rows[i];
        // The dissector shows the direction as 0 for sent and 1 for received.
        EXPECT_EQ(t.at("kvsh.direction"), d["direction"].asString() == "sent" ? "0" : "1");
        EXPECT_EQ(t.at("kvsh.request"), std::to_string(d["request"].asUInt()));
        // A frame without a command number leaves the tshark field empty.
        EXPECT_EQ(t.at("kvsh.cmd"), d.isMember("cmd") ? std::to_string(d["cmd"].asInt()) : "");
        for (const char* name : {"component", "attribute", "value"}) {
            if (!d["fields"].isMember(name)) continue;
            // Compared without printing them: values may be thousands of characters long.
            const std::string& shown = t.at(std::string("kvsh.") + name);
            EXPECT_TRUE(shown == d["fields"][name].asString())
                << name << ": tshark " << shown.substr(0, 40) << "..., kvsh decode "
                << d["fields"][name].asString().substr(0, 40) << "...";
        }
        EXPECT_EQ(t.at("kvsh.operation"), d["operation"].asString());
        // For a reply that decode paired with its request, the dissector must also name the
        // request frame it answers.
        if (d["direction"].asString() == "received" && d["outcome"].asString() == "matched") {
            EXPECT_FALSE(t.at("kvsh.response_to").empty());
        }
    }
}

TEST_P(KvshCaptureTest, ASessionDecodesToTheCommandsAndFieldsItSent) {
    // Long enough to leave in two UDP datagrams, both ways; GBK on the wire.
    std::string comment;
    while (comment.size() < 2400) comment += "注释 note ";
    const fs::path setFile = dir / "set.pcapng", getFile = dir / "get.pcapng";
    Result set = Kvsh({"--capture", setFile.string(), "set", "计数器-1", "用户注释", comment});
    ASSERT_EQ(set.code, 0) << set.err;
    // The same through the environment, as any host of the library gets it.
    setenv("KVSH_CAPTURE", getFile.c_str(), 1);
    Result get = Kvsh({"get", "计数器-1", "用户注释"});
    unsetenv("KVSH_CAPTURE");
    ASSERT_EQ(get.code, 0) << get.err;

    // The controller's key lets both decoders verify the checksums of sent serial and UDP frames.
    const std::string key = device->Key();
    const std::vector<Json::Value> s = Decode(setFile, key), g = Decode(getFile, key);
    // Each session is four frames: the key request, its reply, the command, and the command's
    // reply.
    ASSERT_EQ(s.size(), 4u);
    ASSERT_EQ(g.size(), 4u);
    for (const auto* frames : {&s, &g}) {
        for (const Json::Value& f : *frames) {
            EXPECT_EQ(f["way"].asString(), Way());
            EXPECT_EQ(f["checksum"].asString(), "ok") << f;
            EXPECT_EQ(f["state"].asString(), "ok");
        }
        const Json::Value& keyRequest = (*frames)[0];
        EXPECT_EQ(keyRequest["command"].asString(), "Key");
        EXPECT_EQ(keyRequest["outcome"].asString(), "answered");
        // The key reply reports status "1", while the set reply further down reports "0".
        EXPECT_EQ((*frames)[1]["fields"]["status"].asString(), "1");
        EXPECT_EQ((*frames)[2]["request"].asUInt(), 2u);
        EXPECT_EQ((*frames)[3]["request"].asUInt(), 2u);
        EXPECT_EQ((*frames)[3]["outcome"].asString(), "matched");
        EXPECT_GE((*frames)[3]["round_trip_us"].asInt64(), 0);
    }
    EXPECT_EQ(s[2]["command"].asString(), "SetAttributeVal");
    EXPECT_EQ(s[2]["fields"]["component"].asString(), "计数器-1");
    EXPECT_EQ(s[2]["fields"]["attribute"].asString(), "用户注释");
    EXPECT_TRUE(s[2]["fields"]["value"].asString() == comment);
    // Only a prefix is compared, because the operation text goes on with the long comment value.
    EXPECT_EQ(s[2]["operation"].asString().rfind("kvsh set 计数器-1 用户注释", 0), 0u);
    EXPECT_EQ(s[3]["fields"]["status"].asString(), "0");
    EXPECT_EQ(g[2]["command"].asString(), "GetAttrVal");
    EXPECT_EQ(g[2]["operation"].asString(), "kvsh get 计数器-1 用户注释");
    EXPECT_TRUE(g[3]["fields"]["value"].asString() == comment);
    if (GetParam() == Link::Udp) {
        EXPECT_EQ(s[2]["datagrams"].asInt(), 2);  // a split UDP frame, sent
        EXPECT_EQ(g[3]["datagrams"].asInt(), 2);  // and received
    }

    ExpectSameFrames(s, Tshark(setFile, key));
    const std::vector<Row> rows = Tshark(getFile, key);
    ExpectSameFrames(g, rows);
    // In Wireshark's checksum status convention, 1 is good, 0 is bad and 2 is unverified; with the
    // key, every frame of the get session checks as good.
    for (const Row& r : rows)
        EXPECT_EQ(r.at("kvsh.frame.checksum.status"), GetParam() == Link::Usb ? "1" : "1");
    // Without the key, the checksums of sent serial/UDP frames cannot be checked.
    if (GetParam() != Link::Usb) {
        // Without the key, decode names the key byte it would need instead of "ok", and tshark
        // reports the checksum as unverified.
        EXPECT_EQ(Decode(getFile)[0]["checksum"].asString().rfind("key byte 0x", 0), 0u);
        EXPECT_EQ(Tshark(getFile)[0].at("kvsh.frame.checksum.status"), "2");
    }
}

TEST_P(KvshCaptureTest, RejectedAndUnsolicitedFramesAreMarked) {
    // A spoiled reply: the library rejects it (and says why), the request ends unanswered.
    devsim::Faults corrupt;
    // The simulated controller now spoils its replies, so none passes the library's checks.
    corrupt.corrupt = 1;
    device->SetFaults(corrupt);
    const fs::path bad = dir / "bad.pcapng";
    // Status 3 is the same end as a controller that never answers.
    Result r = Kvsh({"--timeout", "1", "--capture", bad.string(), "tree"});
    EXPECT_EQ(r.code, 3) << r.err;
    // The faults are cleared right away, so the decode step and later steps run against a sound
    // controller.
    device->SetFaults({});
    const std::vector<Json::Value> d = Decode(bad);
    // The key request is safe to repeat: each time its reply is late it is sent again, under
    // the same number, and each spoiled answer is rejected.
    ASSERT_GE(d.size(), 2u);
    // Counts the rejected replies, so the expert-info filter below can be checked against the same
    // number.
    long rejected = 0;
    for (const Json::Value& f : d) {
        if (f["direction"].asString() == "sent") {
            // Every sent frame is a repeat of request 1, and none of them is ever answered.
            EXPECT_EQ(f["outcome"].asString(), "no answer");
            EXPECT_EQ(f["request"].asUInt(), 1u);
        } else {
            EXPECT_EQ(f["outcome"].asString(), "rejected");
            ++rejected;
        }
    }
    EXPECT_EQ(d[1]["outcome"].asString(), "rejected");
    // decode names the rejection after the link's own framing check.
    EXPECT_EQ(d[1]["state"].asString(), GetParam() == Link::Usb ? "bad USB frame" : "bad checksum");
    EXPECT_EQ(d[1]["checksum"].asString(), "bad");
    EXPECT_EQ(d[1]["command"].asString(), "Key");  // what the spoiled frame still holds
    if (GetParam() != Link::Usb) {
        EXPECT_NE(d[1]["reason"].asString().find("CRC校验码错误"), std::string::npos);
    }
    const std::vector<Row> rows = Tshark(bad);
    ExpectSameFrames(d, rows);
    // The dissector's state code for the rejected frame differs by link, just as decode's state
    // text does.
    EXPECT_EQ(rows[1].at("kvsh.state"), GetParam() == Link::Usb ? "5" : "2");
    // A checksum status of 0 marks the spoiled reply as bad.
    EXPECT_EQ(rows[1].at("kvsh.frame.checksum.status"), "0");
    Result expert = kvsh_test::RunProgram(
        "tshark", {"-X", std::string("lua_script:") + KVSH_DISSECTOR, "-r", bad.string(), "-Y",
                   "kvsh.rejected && kvsh.bad_checksum.expert"});
    // The filter must print one line per rejected frame, no more and no fewer.
    EXPECT_EQ(std::count(expert.out.begin(), expert.out.end(), '\n'), rejected) << expert.out;

    // A monitor event the controller sends unasked while kvsh monitors.
    const fs::path events = dir / "events.pcapng";
    // The watcher is called again and again while kvsh runs, so these flags make each action
    // happen only once.
    bool sent = false, stopped = false;
    Result m = Kvsh({"--capture", events.string(), "monitor"}, [&](pid_t pid, const Result& now) {
        // Once kvsh reports on stderr that it is monitoring, the controller broadcasts an event
        // that no request asked for.
        if (!sent && now.err.find("monitoring") != std::string::npos) {
            sent = true;
            const uint8_t event[] = {29,  0, 0,   0,   0,   0,   20,  0,   0,   0,
                                     0,   0, 'x', '-', '1', '.', 'c', 'o', 'u', 'n',
                                     't', 0, '4', '2', 0,   0,   0,   0,   0};
            device->Broadcast(event, sizeof event);
        }
        // The event's first output line ends the run with SIGINT, and the monitor then exits with
        // status 0.
        if (!stopped && !now.out.empty()) {
            stopped = true;
            kill(pid, SIGINT);
        }
    });
    EXPECT_EQ(m.code, 0) << m.err;
    const std::vector<Json::Value> e = Decode(events);
    // The three frames are the key request, its reply, and the unsolicited event.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2]["command"].asString(), "MonitorEvent");
    EXPECT_EQ(e[2]["outcome"].asString(), "unsolicited");
    EXPECT_EQ(e[2]["fields"]["attribute"].asString(), "x-1.count");
    EXPECT_EQ(e[2]["fields"]["value"].asString(), "42");
    const std::vector<Row> erows = Tshark(events);
    ExpectSameFrames(e, erows);
    // The dissector must not mark the event as a reply.
    EXPECT_EQ(erows[2].at("kvsh.reply"), "0");
}

TEST(KvshDecode, ADamagedFilePrintsWhatItCouldReadAndFails) {
    const fs::path dir = fs::temp_directory_path() / ("kvsh_decode_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The file exists but holds plain text, not pcapng blocks.
    std::ofstream(dir / "junk.pcapng") << "not a capture at all";
    Result r = kvsh_test::RunProgram(KVSH_PATH, {"decode", (dir / "junk.pcapng").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("not a pcapng file"), std::string::npos) << r.err;
    Result missing = kvsh_test::RunProgram(KVSH_PATH, {"decode", (dir / "none").string()});
    EXPECT_EQ(missing.code, 2);
    // --capture together with decode is refused with the usage status.
    Result mixed = kvsh_test::RunProgram(
        KVSH_PATH, {"--capture", (dir / "x").string(), "decode", (dir / "junk.pcapng").string()});
    EXPECT_EQ(mixed.code, 2);
    // A capture that cannot be written stops kvsh before it connects.
    Result unwritable = kvsh_test::RunProgram(
        KVSH_PATH, {"--capture", (dir / "no" / "x.pcapng").string(), "--udp", "127.0.0.1", "tree"});
    EXPECT_EQ(unwritable.code, 2);
    EXPECT_NE(unwritable.err.find("cannot write the capture"), std::string::npos) << unwritable.err;
    fs::remove_all(dir);
}

// The name generator turns each link into a readable suffix for the test names.
INSTANTIATE_TEST_SUITE_P(Links, KvshCaptureTest,
                         ::testing::Values(Link::Udp, Link::Serial, Link::Usb),
                         [](const auto& info) {
                             return info.param == Link::Udp      ? "Udp"
                                    : info.param == Link::Serial ? "Serial"
                                                                 : "Usb";
                         });

}  // namespace
