// The state directory: what survives a run, damaged files, and kills in the middle of a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sim/state_file.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Saves and reloads a simulator unit's state in a scratch directory that the fixture wipes before
// and after each test. One fixed sample state feeds the round trip, the damaged files and the
// failing save. The kill test instead writes numbered states filled with one value, so a file
// mixed from two saves would give itself away. Nothing creates the directory up front: a test
// either makes it or relies on load_state to do so.
class StateDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's directory.
        dir_ = fs::temp_directory_path() / ("mx40sim-state-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir() const { return dir_.string(); }

    fs::path dir_;
};

UnitState sample() {
    UnitState s;
    s.selected = find_device(0x42);
    s.buffer_start = 0x1234;
    s.buffer_type = 1;
    s.buffer[0] = 0x00;
    s.buffer[0x7FFFF] = 0x5A;
    // The last cell of the device, with a value wider than a byte, so a lost high half or a short
    // copy shows.
    device_cells(s, *find_device(0x42))[0x3FFFF] = 0xABCD;
    device_cells(s, *find_device(0x10))[5] = 0x12;
    device_cells(s, *find_device(0x11));  // used but blank
    return s;
}

TEST_F(StateDir, RoundTrip) {
    std::string error;
    UnitState fresh;
    ASSERT_TRUE(load_state(dir(), fresh, &error)) << error;  // made, empty: a fresh unit
    EXPECT_TRUE(fs::is_directory(dir_));
    EXPECT_EQ(fresh.selected, nullptr);
    ASSERT_TRUE(save_state(dir(), sample(), &error)) << error;
    UnitState back;
    ASSERT_TRUE(load_state(dir(), back, &error)) << error;
    const UnitState want = sample();
    EXPECT_EQ(back.selected, want.selected);
    EXPECT_EQ(back.buffer_start, 0x1234u);
    EXPECT_EQ(back.buffer_type, 1);
    EXPECT_EQ(back.buffer, want.buffer);
    EXPECT_EQ(back.contents.at(0x42)[0x3FFFF], 0xABCD);
    EXPECT_EQ(back.contents.at(0x10), want.contents.at(0x10));
    EXPECT_EQ(back.contents.count(0x11), 0u);  // blank devices need no room
}

TEST_F(StateDir, DamagedFileIsAnErrorNotAFreshStart) {
    std::string error;
    fs::create_directory(dir_);
    ASSERT_TRUE(save_state(dir(), sample(), &error)) << error;
    const std::string path = state_path(dir());
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Row {
        const char* what;
        std::string content;
        const char* reason;
    };
    std::string flipped = good;
    // Length and beginning stay intact, so only the checksum can give this change away.
    flipped[100] ^= 1;
    const Row rows[] = {
        {"empty", "", "not a state file"},
        {"other file", "hello\n", "not a state file"},
        {"truncated", good.substr(0, good.size() / 2), "checksum does not match"},
        {"one bit", flipped, "checksum does not match"},
    };
    for (const Row& r : rows) {
        {
            // The inner scope closes the stream, so the content is on disk before load_state reads
            // it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << r.content;
        }
        UnitState s;
        // A marker: a failed load must leave the caller's state as it was, checked below.
        s.buffer_start = 7;
        EXPECT_FALSE(load_state(dir(), s, &error)) << r.what;
        EXPECT_EQ(error, "state file " + path + " is damaged (" + r.reason +
                             "); move it away to start with a fresh unit")
            << r.what;
        EXPECT_EQ(s.buffer_start, 7u) << r.what;
    }
}

TEST_F(StateDir, SaveNamesWhatFailed) {
    std::string error;
    // Unlike load_state, save_state does not make a missing directory.
    EXPECT_FALSE(save_state((dir_ / "missing").string(), sample(), &error));
    EXPECT_EQ(error, "cannot create " + (dir_ / "missing").string() +
                         "/mx40sim.state.new: No such file or directory");
}

// A unit whose every part says which save it came from.
UnitState generation(unsigned g) {
    UnitState s;
    std::fill(s.buffer.begin(), s.buffer.end(), static_cast<std::uint8_t>(g));
    // Keeps the whole number, while buffer and cells hold its low byte: 257 fills them with 1.
    s.buffer_start = g;
    auto& cells = device_cells(s, *find_device(0x29));
    std::fill(cells.begin(), cells.end(), static_cast<std::uint16_t>(g & 0xFF));
    return s;
}

TEST_F(StateDir, KilledWhileSavingLeavesTheOldOrTheNewState) {
    std::string error;
    fs::create_directory(dir_);
    ASSERT_TRUE(save_state(dir(), generation(1), &error)) << error;
    std::mt19937 random(12345);
    unsigned last = 1;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves this loop only by SIGKILL, so it never runs the fixture's TearDown
            // on the shared directory.
            for (unsigned g = last + 1;; ++g) save_state(dir(), generation(g), nullptr);
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 30000)(random));
        ::kill(child, SIGKILL);
        // Reaping the child ensures that no writer is left when the file is loaded.
        int status = 0;
        ::waitpid(child, &status, 0);

        UnitState s;
        ASSERT_TRUE(load_state(dir(), s, &error)) << "round " << round << ": " << error;
        const unsigned g = s.buffer_start;
        // Equal to last when the kill came before any new save took effect.
        EXPECT_GE(g, last) << "round " << round;
        for (std::uint8_t b : s.buffer) ASSERT_EQ(b, static_cast<std::uint8_t>(g)) << "round " << round;
        // At 255 or 511 the cells are all FF, which is blank, and a blank device is not stored.
        ASSERT_EQ(s.contents.count(0x29), (g & 0xFF) == 0xFF ? 0u : 1u);
        if ((g & 0xFF) != 0xFF) {
            for (std::uint16_t c : s.contents.at(0x29)) ASSERT_EQ(c, g & 0xFF) << "round " << round;
        }
        last = g;
    }
}

}  // namespace
}  // namespace sim
