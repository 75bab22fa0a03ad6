// kvs-devsim as a program: options, the pseudo terminal and its link, requests over it, and a
// clean stop on SIGTERM and SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gbk.h"
#include "kvsh_unsolicited.h"
#include "kvsh_user.h"

namespace {

// A child process with its stdout and stderr on pipes.
class Program {
  public:
    // Forks a child that writes stdout and stderr into pipes and runs KVS_DEVSIM_EXE with args;
    // exit status 127 means execv failed. If a pipe cannot be made, no child starts.
    explicit Program(std::vector<std::string> args) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            // argv points into exe and args, which stay alive until execv takes them.
            std::vector<char*> argv;
            static std::string exe = KVS_DEVSIM_EXE;
            argv.push_back(exe.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // Kills and reaps a child that is still running, so a failed test leaves no process behind.
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // The next stdout line, or "" after 10 s or at the end.
    std::string Line() {
        std::string line;
        char c;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            // Reads one byte at a time so nothing after the newline is used up; the 10 s wait
            // applies to each byte.
            if (::poll(&p, 1, 10000) <= 0 || ::read(out_, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line += c;
        }
    }
    // Sends sig and returns the exit status (-1 when it did not exit normally within 10 s).
    int Stop(int sig) {
        // With sig 0 nothing is sent and it only waits, which the option tests use because the
        // program exits by itself. It checks every 10 ms, 1000 times, for 10 s in all.
        if (sig) ::kill(pid_, sig);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }
    std::string Stderr() {
        std::string s;
        char buf[4096];
        ssize_t n;
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
        while ((n = ::read(err_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
};

TEST(Program, ServesAPtyUntilSignalledAndCleansUp) {
    auto dir =
        std::filesystem::temp_directory_path() / ("kvs-devsim-prog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int sig : {SIGTERM, SIGINT}) {
        std::string link = (dir / "tty").string();
        // Port 0 lets the system pick the UDP port. The program prints three lines: the UDP
        // address, the pty path and the link path.
        Program p({"--udp", "127.0.0.1:0", "--pty-link", link, "--key", "11112222", "-v"});
        std::string udp = p.Line(), pty = p.Line(), shown = p.Line();
        EXPECT_EQ(udp.rfind("udp 127.0.0.1:", 0), 0u) << udp;
        EXPECT_NE(udp, "udp 127.0.0.1:0");  // the port actually bound
        ASSERT_EQ(pty.rfind("pty /dev/pts/", 0), 0u) << pty;
        EXPECT_EQ(shown, "link " + link);
        // The link is a symbolic link to the pty that was printed.
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), pty.substr(4));

        KVSGetKey("11112222");
        // The link path followed by the serial settings.
        std::string init = link + ":115200-8-1-0";
        ASSERT_TRUE(KVS_Initial_UART(init.data()));
        EXPECT_TRUE(KVS_Key("11112222"));
        const char* v = KVS_GetAttrVal(kvs::Utf8ToGbk("定时器-5").c_str(),
                                       kvs::Utf8ToGbk("启用定时器").c_str());
        EXPECT_STREQ(v, "true");  // the demo is the default configuration
        KVS_Clear();

        // Either signal gives exit status 0 and removes the link.
        EXPECT_EQ(p.Stop(sig), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        std::string err = p.Stderr();
        EXPECT_NE(err.find("请求 cmd=4"), std::string::npos) << err;  // the verbose log
        EXPECT_NE(err.find(sig == SIGTERM ? "stopped (SIGTERM)" : "stopped (SIGINT)"),
                  std::string::npos)
            << err;
    }
    std::filesystem::remove_all(dir);
}

TEST(Program, ServesTheLargeDemoOnAPacedPty) {
    auto dir =
        std::filesystem::temp_directory_path() / ("kvs-devsim-large-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string link = (dir / "tty").string();
    // --no-udp leaves only the pty, and --baud sets the pace of the link.
    Program p({"--no-udp", "--demo-large", "--pty-link", link, "--baud", "115200"});
    ASSERT_EQ(p.Line().rfind("pty ", 0), 0u);
    KVSGetKey("62719405");
    std::string init = link + ":115200-8-1-0";
    ASSERT_TRUE(KVS_Initial_UART(init.data()));
    for (const char* type : {"槽位连接线", "与门"}) {
        const char* used =
            KVS_GetAttrVal(kvs::Utf8ToGbk(type).c_str(), kvs::Utf8ToGbk("已用资源数").c_str());
        EXPECT_STREQ(used, std::string(type) == "与门" ? "16" : "120") << type;
    }
    KVS_Clear();
    EXPECT_EQ(p.Stop(SIGTERM), 0);
    std::filesystem::remove_all(dir);
}

// Monitor events reaching the library's receive callback, as "name=value".
std::mutex g_eventsLock;
// Filled by KeepEvent on the library's side and copied by the test, both under g_eventsLock.
std::vector<std::string> g_events;
// Keeps only messages that decode as monitor events. The name is converted from GBK, and the value
// is kept as received.
void KeepEvent(const unsigned char* msg, int length, void*) {
    KVS_MONITOR_EVENT e;
    if (KVS_UnsolicitedCode(msg, length) != KVS_UNSOLICITED_MONITOR_EVENT ||
        !KVS_DecodeMonitorEvent(msg, length, &e))
        return;
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.push_back(kvs::GbkToUtf8(std::string(e.name.text, e.name.length)) + "=" +
                       std::string(e.value.text, e.value.length));
}

TEST(Program, FloodsMonitorEventsAtTheGivenRate) {
    auto dir =
        std::filesystem::temp_directory_path() / ("kvs-devsim-flood-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string link = (dir / "tty").string();
    Program p(
        {"--no-udp", "--pty-link", link, "--event-rate", "500", "--event-attr", "计数器-1.计数值"});
    ASSERT_EQ(p.Line().rfind("pty ", 0), 0u);
    std::string init = link + ":115200-8-1-0";
    ASSERT_TRUE(KVS_Initial_UART(init.data()));
    {
        std::lock_guard<std::mutex> lock(g_eventsLock);
        g_events.clear();
    }
    KVS_RegistRecvCallBack(&KeepEvent);
    std::vector<std::string> events;
    // Polls every 10 ms, for at most 5 s, until 50 events have arrived.
    for (int i = 0; i < 500 && events.size() < 50; ++i) {
        ::usleep(10000);
        std::lock_guard<std::mutex> lock(g_eventsLock);
        events = g_events;
    }
    // The link is closed before the program is stopped.
    KVS_Clear();
    EXPECT_EQ(p.Stop(SIGTERM), 0);
    std::filesystem::remove_all(dir);
    ASSERT_GE(events.size(), 50u);
    // The events that came before the link was opened are gone; the rest count up by one.
    const std::string prefix = "计数器-1.计数值=";
    ASSERT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
    long first = std::stol(events[0].substr(prefix.size()));
    for (size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i], prefix + std::to_string(first + long(i)));
}

TEST(Program, RefusesBadOptionsAndFiles) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--faults", "drop=7"}, 2},
        {{"--udp", "nowhere"}, 2},
        {{"--bogus"}, 2},
        {{"--no-udp", "--load", "/nonexistent/x.kvs"}, 1},
        {{"--udp", "300.1.1.1:5"}, 1},
        {{"extra"}, 2},
        {{"--key", "123456789"}, 2},
        {{"--baud", "0"}, 2},
        {{"--baud", "fast"}, 2},
        {{"--event-rate", "0"}, 2},
        {{"--event-rate", "1000001"}, 2},
        {{"--event-attr", "计数器-1.计数值"}, 2},  // without a rate
        {{"--event-rate", "10", "--event-attr", "无此组件-1.计数值"}, 2},
    };
    for (auto& c : cases) {
        Program p(c.args);
        // No signal is sent; the program must exit on its own with the expected status.
        EXPECT_EQ(p.Stop(0), c.status) << c.args[0];
    }
    Program help({"--help"});
    // --help prints the usage line first and then exits with status 0.
    EXPECT_EQ(help.Line(), "usage: kvs-devsim [options]");
    EXPECT_EQ(help.Stop(0), 0);
}

}  // namespace
