// The file helpers' behaviour that every platform shares (the POSIX-only cases, with symbolic
// links, devices, FIFOs and full disks, are in atomic_file_test.cpp); on Windows these run
// under Wine against atomic_file_win32.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "base/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder under the system temp directory, named with a random number so
// that runs at the same time do not share one; TearDown removes the folder with everything in it.
class AtomicFileCommon : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kvs_atomic_common_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads the whole file in binary mode, so bytes such as an embedded NUL come back unchanged.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool Write(const fs::path& p, const std::string& s, std::string* error = nullptr) {
        return kvs::WriteFileAtomically(p.string(), s.data(), s.size(), error);
    }
    // Counts every entry in the test folder, so a temporary file left beside the target shows up
    // as one entry too many.
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(AtomicFileCommon, WritesAndReplacesAFileLeavingNothingBeside) {
    const fs::path file = dir / "a.fw";
    // The nine bytes are built with an explicit length because they hold a NUL; a write that
    // stopped at the NUL would leave only "new".
    ASSERT_TRUE(Write(file, std::string("new\0bytes", 9)));
    EXPECT_EQ(Read(file), std::string("new\0bytes", 9));
    ASSERT_TRUE(Write(file, "second"));
    EXPECT_EQ(Read(file), "second");
    // One entry after two writes: replacing a.fw left nothing beside it.
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileCommon, RefusesADirectoryAndAMissingFolder) {
    std::string error;
    // The folder itself as target must fail with "a directory" in the message and must still be a
    // directory afterwards.
    EXPECT_FALSE(Write(dir, "x", &error));
    EXPECT_NE(error.find("a directory"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir));
    // A file inside a folder that does not exist cannot be written; only the "cannot write" prefix
    // of the message is checked here.
    EXPECT_FALSE(Write(dir / "no" / "such.kvs", "x", &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST_F(AtomicFileCommon, ReadsARegularFileWithinItsBound) {
    const fs::path file = dir / "p.kvs";
    ASSERT_TRUE(Write(file, "0123456789"));
    std::string out, error;
    EXPECT_TRUE(kvs::ReadRegularFile(file.string(), 10, &out, &error)) << error;
    EXPECT_EQ(out, "0123456789");
    // A bound of 9 refuses the 10-byte file, and the message names that bound.
    EXPECT_FALSE(kvs::ReadRegularFile(file.string(), 9, &out, &error));
    EXPECT_NE(error.find("more than the 9 bytes"), std::string::npos) << error;
    // A directory and a missing file must both fail; their messages are not checked here.
    EXPECT_FALSE(kvs::ReadRegularFile(dir.string(), 100, &out, &error));
    EXPECT_FALSE(kvs::ReadRegularFile((dir / "none").string(), 100, &out, &error));
}

}  // namespace
