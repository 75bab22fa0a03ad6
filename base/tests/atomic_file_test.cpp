// Safe file writing and bounded reading.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// The folder is named after the process id, and any leftover with that name is removed before it
// is created, so each test starts empty.
class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kvs_atomic_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Writes with a plain stream, not with the helper under test, to set up old contents.
    static void Put(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
    bool Write(const fs::path& p, const std::string& s, std::string* error = nullptr) {
        return kvs::WriteFileAtomically(p.string(), s.data(), s.size(), error);
    }
    // Nothing but the named entries is left in the folder (no temporary files).
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(AtomicFile, ReplacesRegularFilesAndTheTargetsOfSymbolicLinks) {
    const fs::path file = dir / "a.kvs";
    ASSERT_TRUE(Write(file, "new"));
    EXPECT_EQ(Read(file), "new");
    ::chmod(file.c_str(), 0640);
    // The target's mode was set to 0640 just before; the check below expects the replacement to
    // keep that mode.
    ASSERT_TRUE(Write(file, "second"));
    EXPECT_EQ(Read(file), "second");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << "a replaced file keeps its mode";

    // An absolute and a relative link (from another folder) and a dangling one.
    fs::create_directories(dir / "sub");
    fs::create_symlink(file, dir / "abs.lnk");
    // The target "../a.kvs" is relative to the link's own folder sub, so it reaches a.kvs only
    // when resolved against sub and not against the working directory.
    fs::create_symlink("../a.kvs", dir / "sub" / "rel.lnk");
    fs::create_symlink(dir / "later.kvs", dir / "dangling.lnk");
    ASSERT_TRUE(Write(dir / "abs.lnk", "via abs"));
    EXPECT_EQ(Read(file), "via abs");
    ASSERT_TRUE(Write(dir / "sub" / "rel.lnk", "via rel"));
    EXPECT_EQ(Read(file), "via rel");
    // Writing through the dangling link must create its target later.kvs.
    ASSERT_TRUE(Write(dir / "dangling.lnk", "created"));
    EXPECT_EQ(Read(dir / "later.kvs"), "created");
    // Each link must still be a link after the writes: the new contents went to its target, not
    // over the link.
    for (const char* link : {"abs.lnk", "dangling.lnk"})
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link << " stays a link";
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "rel.lnk"));
    EXPECT_EQ(Entries(), 5u) << "a.kvs, later.kvs, sub and two links; no temporary file";
}

// Each case must fail, name both the cause and the path, and leave the entry with its old type;
// fifo.lnk must be reported as "a FIFO", so the link is followed before the kind of file is
// judged.
TEST_F(AtomicFile, RefusesWhatIsNotARegularFileAndLeavesItAlone) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "fifo", dir / "fifo.lnk");
    struct Case {
        fs::path path;
        const char* cause;
        fs::file_type type;
    } cases[] = {
        {dir / "fifo", "a FIFO", fs::file_type::fifo},
        {dir / "fifo.lnk", "a FIFO", fs::file_type::fifo},
        {dir / "folder", "a directory", fs::file_type::directory},
        {"/dev/null", "a device", fs::file_type::character},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string error;
        EXPECT_FALSE(Write(c.path, "x", &error));
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
        // fs::status follows links, so for fifo.lnk this checks the FIFO behind it.
        EXPECT_EQ(fs::status(c.path).type(), c.type);
    }
    std::string error;
    // A missing parent folder: the message must carry the system's "No such file" text.
    EXPECT_FALSE(Write(dir / "missing" / "x.kvs", "x", &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // Three entries remain, namely fifo, folder and fifo.lnk.
    EXPECT_EQ(Entries(), 3u) << "no temporary file left";
}

TEST_F(AtomicFile, AFailedWriteIsAFailureAndKeepsTheOldFile) {
    const fs::path file = dir / "backup.fw";
    Put(file, "old contents");
    // A file size limit makes the write fail part-way, as a full disk does.
    struct sigaction ignore {
    }, old{};
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process; ignored, it
    // makes the write call fail instead.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, to 1000 bytes, so the 5000-byte write below fails part-way.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    const bool ok = Write(file, std::string(5000, 'x'), &error);
    // Limit and handler are put back right after the write, before any check, so the reads below
    // and later tests run under the old settings.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write " + file.string()), std::string::npos) << error;
    // The target keeps its old contents and stays the only entry, so the partly written temporary
    // file was removed.
    EXPECT_EQ(Read(file), "old contents");
    EXPECT_EQ(Entries(), 1u) << "no temporary file left";
}

TEST_F(AtomicFile, ReadsOnlyRegularFilesWithinTheirBound) {
    Put(dir / "ten", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string out, error;
    EXPECT_TRUE(kvs::ReadRegularFile((dir / "ten").string(), 10, &out, &error)) << error;
    EXPECT_EQ(out, "0123456789");
    struct Case {
        std::string path;
        size_t max;
        const char* cause;
    } cases[] = {
        {(dir / "ten").string(), 9, "more than the 9 bytes"},
        {dir.string(), 100, "a directory"},
        {"/dev/zero", 100, "a device"},
        {(dir / "fifo").string(), 100, "a FIFO"},  // without a writer: must not block
        {(dir / "none").string(), 100, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(kvs::ReadRegularFile(c.path, c.max, &out, &error));
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        // Every message must start the same way: "cannot read " followed by the exact path passed
        // in.
        EXPECT_NE(error.find("cannot read " + c.path), std::string::npos) << error;
    }
}

}  // namespace
