// The C API against a simulated controller running as a separate program (kvs-devsim, started
// with its demo configuration by scripts/test-windows.sh or remote/run.sh): on Windows this is
// the Windows library under Wine talking to the Linux simulator. The ways to try come from the
// environment: KVS_REMOTE_UDP (an IPv4 address) and KVS_REMOTE_SERIAL (a port name: COM5 on
// Windows, a pseudo terminal's path on Linux); a way that is not given is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gbk.h"
#include "kvsh_records.h"
#include "kvsh_user.h"
#include "kvsh_vocab.h"
#include "log_capture.h"

namespace {

std::string G(const std::string& utf8) { return kvs::Utf8ToGbk(utf8); }

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

enum class Way { kUdp, kSerial };

class Remote : public ::testing::TestWithParam<Way> {
  public:
    void SetUp() override {
        KVSGetKey("62719405");
        if (GetParam() == Way::kUdp) {
            const char* address = Env("KVS_REMOTE_UDP");
            if (!address) GTEST_SKIP() << "KVS_REMOTE_UDP is not set";
            unsigned a, b, c, d;
            ASSERT_EQ(std::sscanf(address, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << address;
            h = mKVS_Initial_UDP(static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                 static_cast<uint8_t>(c), static_cast<uint8_t>(d));
        } else {
            const char* port = Env("KVS_REMOTE_SERIAL");
            if (!port) GTEST_SKIP() << "KVS_REMOTE_SERIAL is not set";
            std::string init = std::string(port) + G(":115200-8-1-无校验");
            h = mKVS_Initial_UART(init.data());
        }
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { mKVS_Clear(h); }

    std::string Get(const std::string& comp, const std::string& attr) {
        const char* v = mKVS_GetAttrVal(h, G(comp).c_str(), G(attr).c_str());
        return v ? kvs::GbkToUtf8(v) : "(none)";
    }

    KVS_HANDLE h = nullptr;
};

TEST_P(Remote, ReadsTheTreeAndChangesValues) {
    EXPECT_TRUE(mKVS_Key(h, "62719405"));
    const T_MSG_HEAD* tree = mKVS_GetComponentTree(h);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(KVS_STATUS(tree), 0);
    std::vector<std::string> types;
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, tree);
    while (KVS_RecordsNext(&it, &rec))
        if (rec.kind == KVS_KIND_COMPONENT)
            types.push_back(kvs::GbkToUtf8(KVS_RecordText(&rec, 0)));
    EXPECT_FALSE(it.bad);
    EXPECT_NE(std::find(types.begin(), types.end(), "定时器"), types.end());

    const char* added = mKVS_AddNewComponent(h, G("定时器").c_str(), nullptr);
    ASSERT_NE(added, nullptr);
    const std::string timer = kvs::GbkToUtf8(added);
    EXPECT_TRUE(mKVS_SetAttributeVal(h, G(timer).c_str(), G("定时周期_ms").c_str(), "250", true));
    EXPECT_EQ(Get(timer, "定时周期_ms"), "250");
    const std::string names = G(timer + ".定时周期_ms;" + timer + ".占空比_百分比;");
    EXPECT_TRUE(mKVS_SetBatchAttrVal(h, names.c_str(), "300;20;", 2, true));
    const char* values = mKVS_GetBatchAttrVal(h, names.c_str(), 2);
    ASSERT_NE(values, nullptr);
    EXPECT_STREQ(values, "300;20;");
    EXPECT_TRUE(mKVS_DelComponent(h, G(timer).c_str()));
    EXPECT_EQ(mKVS_GetLastResult(h, nullptr), KVS_RESULT_DONE);

    EXPECT_EQ(mKVS_GetAttrVal(h, G("没有-1").c_str(), "x"), nullptr);
    int status = -1;
    EXPECT_EQ(mKVS_GetLastResult(h, &status), KVS_RESULT_REFUSED);
    EXPECT_NE(status, 0);
}

TEST_P(Remote, LongConfigurationTravelsBothWays) {
    const char* up = mKVS_UploadConfig(h);
    ASSERT_NE(up, nullptr);
    const std::string before = up;
    ASSERT_GT(before.size(), 1200u) << "longer than one UDP piece";
    ASSERT_NE(mKVS_AddNewComponent(h, G("计数器").c_str(), nullptr), nullptr);
    EXPECT_TRUE(mKVS_DownloadConfig(h, before.c_str()));
    const char* again = mKVS_UploadConfig(h);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again), before);

    T_GLOAT_SET record{};
    uint8_t slot = 0, device = 0, serial = 0;
    ASSERT_TRUE(
        mKVS_ConfigFile_Operate(h, KVS_CONFIG_READ_SETTINGS, &slot, &device, &serial, &record));
    EXPECT_EQ(std::string(record.key, 8), "62719405");
}

INSTANTIATE_TEST_SUITE_P(Ways, Remote, ::testing::Values(Way::kUdp, Way::kSerial),
                         [](const auto& info) {
                             return info.param == Way::kUdp ? "Udp" : "Serial";
                         });

// A port that does not exist, and one that another connection holds, fail alike with the
// port's name in the log (the same message as on Linux).
TEST(RemoteSerial, MissingAndBusyPortsFailWithTheirName) {
    const char* port = Env("KVS_REMOTE_SERIAL");
    const char* missing = Env("KVS_REMOTE_MISSING_SERIAL");
    if (!port || !missing) GTEST_SKIP() << "KVS_REMOTE_SERIAL or KVS_REMOTE_MISSING_SERIAL unset";
    kvs_test::LogCapture log;
    std::string name = missing;
    EXPECT_EQ(mKVS_Initial_UART(name.data()), nullptr);
    EXPECT_TRUE(log.Has(KVS_LEVEL_ERROR, "无法打开串口设备:" + std::string(missing)));

    // Wine lets a second handle open a serial device that another holds unshared, unlike
    // Windows; the test run says so in KVS_REMOTE_SHARED_OPENS.
    if (Env("KVS_REMOTE_SHARED_OPENS"))
        GTEST_SKIP() << "busy port not checked: " << Env("KVS_REMOTE_SHARED_OPENS");
    std::string first = port, second = port;
    KVS_HANDLE holder = mKVS_Initial_UART(first.data());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(mKVS_Initial_UART(second.data()), nullptr);
    EXPECT_TRUE(log.Has(KVS_LEVEL_ERROR, "无法打开串口设备:" + std::string(port)));
    mKVS_Clear(holder);
}

}  // namespace

// Without libusb (a Windows host without libusb-1.0.dll; the test run says so in
// KVS_REMOTE_NO_LIBUSB) USB lists nothing, and the log says why, once.
TEST(RemoteUsb, WithoutLibusbNothingIsListedAndTheReasonIsLoggedOnce) {
    if (!Env("KVS_REMOTE_NO_LIBUSB")) GTEST_SKIP() << "libusb is present here";
    kvs_test::LogCapture log;
    int indexes[4] = {-1, -1, -1, -1};
    EXPECT_EQ(KVS_GetUSBDevIndexs(indexes, 4), 0);
    EXPECT_EQ(KVS_GetUSBDevIndexs(indexes, 4), 0);
    EXPECT_EQ(indexes[0], -1);
    EXPECT_EQ(mKVS_Initial_USB(0), nullptr);
    int reasons = 0;
    for (const auto& [level, text] : log.Lines())
        if (text.find("libusb-1.0.dll") != std::string::npos) ++reasons;
    EXPECT_EQ(reasons, 1);
}
