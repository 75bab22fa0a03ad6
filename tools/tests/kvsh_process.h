// Runs kvsh (or another program, such as tshark) as a separate process and collects its
// output, for the tests of tools/tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kvsh_test {

struct Result {
    int code = -1;
    std::string out, err;
    Json::Value Json() const {
        Json::Value v;
        Json::CharReaderBuilder b;
        std::string errs;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        if (!r->parse(out.data(), out.data() + out.size(), &v, &errs))
            ADD_FAILURE() << "not JSON: " << errs << "\n" << out;
        return v;
    }
};

// Called after each piece of output, and every 100 ms, with kvsh's pid and what it printed so
// far.
using Watcher = std::function<void(pid_t, const Result&)>;

// The words that start kvsh: the one built here, or KVSH_TEST_COMMAND split at spaces (a kvsh
// built for Windows, run under Wine).
inline std::vector<std::string> KvshCommand() {
    const char* other = std::getenv("KVSH_TEST_COMMAND");
    if (!other || !*other) return {KVSH_PATH};
    std::vector<std::string> words;
    std::istringstream in(other);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

inline bool OtherKvsh() { return KvshCommand().front() != KVSH_PATH; }

// Runs the program named by command's first word (looked up in PATH when it has no '/') with
// the rest of command and then args, and waits for it to end.
inline Result RunCommand(std::vector<std::string> all, const std::vector<std::string>& args,
                         const Watcher& watch = {}) {
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ);
    EXPECT_EQ(spawned, 0) << "cannot run " << all[0];
    posix_spawn_file_actions_destroy(&fa);
    close(outPipe[1]);
    close(errPipe[1]);
    Result r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // With a watcher, it is also called every 100 ms while the program prints nothing.
        if (poll(fds, 2, watch ? 100 : -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
        if (watch) watch(pid, r);
    }
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    r.code = spawned != 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Runs kvsh with args and waits for it to end.
inline Result RunKvsh(const std::vector<std::string>& args, const Watcher& watch = {}) {
    return RunCommand(KvshCommand(), args, watch);
}

// Runs path (looked up in PATH when it has no '/') with args, and waits for it to end.
inline Result RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const Watcher& watch = {}) {
    return RunCommand({path}, args, watch);
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace kvsh_test
