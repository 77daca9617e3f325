// The serial-state file: read, written whole, refused when it holds anything else.
#include "gang/serial_state.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace gang {
namespace {

// Gives each test a fresh folder of its own, with the state file's path inside it but no file yet.
// Tests write or read through that path, then use content() for the raw text and names() to see
// whether anything else was left in the folder.
class SerialState : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char dir[] = "/tmp/gang_state_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/serial";
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so the files go first. unlink does not remove
        // folders: a test that makes one must remove it itself.
        for (const std::string& name : names()) ::unlink((dir_ + "/" + name).c_str());
        ::rmdir(dir_.c_str());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR* d = ::opendir(dir_.c_str());
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') found.push_back(e->d_name);
        ::closedir(d);
        return found;
    }
    std::string content() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
    std::string path_;
};

TEST_F(SerialState, NoFileYetIsNoNumber) {
    // Starts with a value, so the check below shows that the read clears it.
    std::optional<std::uint64_t> next = 5;
    std::string error;
    ASSERT_TRUE(read_serial_state(path_, &next, &error)) << error;
    EXPECT_FALSE(next.has_value());
}

TEST_F(SerialState, WrittenThenReadBackWithNoTemporaryLeft) {
    std::string error;
    ASSERT_TRUE(write_serial_state(path_, 1008, &error)) << error;
    EXPECT_EQ(content(), "next=1008\n");
    // The largest 64-bit number, written over an existing file.
    ASSERT_TRUE(write_serial_state(path_, 18446744073709551615u, &error)) << error;
    std::optional<std::uint64_t> next;
    ASSERT_TRUE(read_serial_state(path_, &next, &error)) << error;
    EXPECT_EQ(next, 18446744073709551615u);
    EXPECT_EQ(names(), std::vector<std::string>{"serial"});
}

TEST_F(SerialState, AFileThatHoldsSomethingElseIsRefused) {
    // The last number is too large for 64 bits and must be refused, not wrapped or clamped.
    for (const char* text : {"", "next=\n", "next=12x\n", "next=-1\n", "12\n", "next=1\nnext=2\n",
                             "next=99999999999999999999\n"}) {
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before it is read.
        std::ofstream(path_) << text;
        std::optional<std::uint64_t> next;
        std::string error;
        EXPECT_FALSE(read_serial_state(path_, &next, &error)) << text;
        EXPECT_EQ(error, path_ + ": not a serial-state file (it holds one line, next=N)") << text;
    }
}

TEST_F(SerialState, AFailedWriteLeavesTheOldFileWhole) {
    std::string error;
    ASSERT_TRUE(write_serial_state(path_, 7, &error)) << error;
    // A folder where the temporary file would go: its creation fails, even for root.
    const std::string temporary = path_ + ".tmp" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    EXPECT_FALSE(write_serial_state(path_, 8, &error));
    ::rmdir(temporary.c_str());
    EXPECT_EQ(error.rfind(temporary + ": cannot create: ", 0), 0u) << error;
    EXPECT_EQ(content(), "next=7\n");
}

}  // namespace
}  // namespace gang
