// Many UDP connections of one process at once, to controllers on different loopback
// addresses, all from local port 30000. Runs in a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"
#include "gbk.h"
#include "kvsh_user.h"
#include "kvsh_vocab.h"
#include "log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
std::string G(const std::string& utf8) { return kvs::Utf8ToGbk(utf8); }

// Controller i answers on 127.0.0.(2+i) and keeps its own number in the comment of 开关-1.
class ManyControllers : public ::testing::Test {
  protected:
    static constexpr int kCount = 4;
    void SetUp() override {
        // The key is set before any connection is opened.
        KVSGetKey("62719405");
        for (int i = 0; i < kCount; ++i) {
            devices.push_back(devsim::Device::CreateDemo());
            std::string error;
            // Every simulator listens on port 30001 of its own address, so only the address tells
            // the controllers apart.
            ASSERT_TRUE(devices[i]->StartUdp(Address(i), 30001, &error)) << error;
            devices[i]->SetValue("开关-1", KVS_ATTR_COMMENT, "controller " + std::to_string(i));
        }
    }
    // Connections are cleared before the simulators are destroyed.
    void TearDown() override {
        for (KVS_HANDLE h : handles) mKVS_Clear(h);
        devices.clear();
    }
    static std::string Address(int i) { return "127.0.0." + std::to_string(2 + i); }
    // Only successful opens are recorded, so TearDown never clears a null handle.
    KVS_HANDLE Open(int i) {
        KVS_HANDLE h = mKVS_Initial_UDP(127, 0, 0, static_cast<uint8_t>(2 + i));
        if (h) handles.push_back(h);
        return h;
    }
    static std::string Comment(KVS_HANDLE h) {
        const char* v = mKVS_GetAttrVal(h, G("开关-1").c_str(), G(KVS_ATTR_COMMENT).c_str());
        return v ? kvs::GbkToUtf8(v) : "(none)";
    }
    // Removing the handle keeps TearDown from clearing it a second time.
    void Close(KVS_HANDLE h) {
        mKVS_Clear(h);
        std::erase(handles, h);
    }
    std::vector<std::unique_ptr<devsim::Device>> devices;
    std::vector<KVS_HANDLE> handles;
};

TEST_F(ManyControllers, EachConnectionGetsItsOwnControllersRepliesWhileAllRunAtOnce) {
    for (int i = 0; i < kCount; ++i) ASSERT_NE(Open(i), nullptr) << i;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round)
                if (Comment(handles[i]) != "controller " + std::to_string(i)) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ManyControllers, OneControllerHasOneConnectionAndClosingOneLeavesTheOthersWorking) {
    kvs_test::LogCapture log;
    KVS_HANDLE first = Open(0);
    KVS_HANDLE second = Open(1);
    ASSERT_TRUE(first && second);
    // Replies name no request but their command, so a second link to the same controller
    // could not tell its replies from the first's.
    EXPECT_EQ(Open(0), nullptr);
    EXPECT_TRUE(log.Has(1, "CHWComm_Udp:bind函数错误"));

    Close(first);
    EXPECT_EQ(Comment(second), "controller 1");
    KVS_HANDLE again = Open(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Comment(again), "controller 0");
}

TEST_F(ManyControllers, TheFixedPortStaysHeldAgainstOtherProgramsAndIsFreedByTheLastClose) {
    // Tries to bind port 30000 on every address, as another program would; it fails while any
    // connection still holds the shared port.
    auto bindable = [] {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(30000);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    KVS_HANDLE a = Open(0), b = Open(1);
    ASSERT_TRUE(a && b);
    // Closing one of two connections must not release the port; only the last close does.
    EXPECT_FALSE(bindable());
    Close(a);
    EXPECT_FALSE(bindable());
    Close(b);
    EXPECT_TRUE(bindable());
}

TEST_F(ManyControllers, ASilentControllerDelaysNoOtherConnection) {
    devsim::Faults silent;
    silent.silent = true;
    devices[0]->SetFaults(silent);
    KVS_HANDLE quiet = Open(0), busy = Open(1);
    ASSERT_TRUE(quiet && busy);
    // The silent controller's request is given 1500 ms, longer than the one-second bound on the
    // busy connection's twenty reads.
    mKVS_SetRequestWait(quiet, 1500);
    std::thread waiting([&] { EXPECT_EQ(Comment(quiet), "(none)"); });
    // The pause lets the silent connection's request be outstanding before the busy connection
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Comment(busy), "controller 1");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    waiting.join();
    EXPECT_EQ(mKVS_GetLastResult(busy, nullptr), KVS_RESULT_DONE);
}

TEST_F(ManyControllers, DatagramsFromAnAddressWithoutAConnectionAreDropped) {
    kvs_test::LogCapture log;
    KVS_HANDLE h = Open(1);
    ASSERT_NE(h, nullptr);
    // A well-formed reply from a controller nobody asked: no connection may take it.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_port = htons(30001);
    inet_pton(AF_INET, "127.0.0.9", &from.sin_addr);
    to.sin_port = htons(30000);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    const uint8_t frame[] = {0xAA, 0x55, 12, 0, 0x84, 0, 12, 0, 0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0};
    ::sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    // The connection still gets its own controller's reply, and neither log message appears, so
    // the stray datagram was dropped before it was framed or matched to a request.
    EXPECT_EQ(Comment(h), "controller 1");
    EXPECT_FALSE(log.Has(1, "接收到未能匹配的回应帧"));
    EXPECT_FALSE(log.Has(1, "接收到错误帧"));
}

}  // namespace
