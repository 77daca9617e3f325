// The state directory: what survives a run, damaged files and files that are not files at all, kills
// in the middle of a save, and the lock that keeps a second simulator out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "sim/state_file.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Checks how a simulator state directory is saved, loaded and locked, using real files, pipes,
// links and processes. The fixture gives each test a path of its own but doesn't create it, so a
// test either makes the directory itself or checks that the code under test does. Helpers build
// units with known contents, and calls that might block run in a forked child that reports back
// through a pipe. Expected error messages are compared word for word, so a change of wording in
// the state code has to be made here too.
class StateDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run in parallel out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("mx40sim-state-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir() const { return dir_.string(); }

    fs::path dir_;
};

// Sets values at both low and very high offsets, so a save or load that stops early shows up in
// the comparison. Each call builds an equal unit from scratch, which lets a test save one and
// compare against another.
UnitState sample() {
    UnitState s;
    s.selected = find_device(0x42);
    s.buffer_start = 0x1234;
    s.buffer_type = 1;
    s.buffer[0] = 0x00;
    s.buffer[0x7FFFF] = 0x5A;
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
    // Compares pointers, so loading has to find the same device entry that find_device returns,
    // not build an equal one.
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
    // save_state doesn't make the directory, unlike load_state, so it must exist before the first
    // save.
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
    // The change at offset 100 leaves the start of the file intact, so this row gets past the "not
    // a state file" check and fails on the checksum. The half-length row does the same.
    flipped[100] ^= 1;
    const Row rows[] = {
        {"empty", "", "not a state file"},
        {"other file", "hello\n", "not a state file"},
        {"truncated", good.substr(0, good.size() / 2), "checksum does not match"},
        {"one bit", flipped, "checksum does not match"},
    };
    for (const Row& r : rows) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << r.content;
        }
        UnitState s;
        // A marker value: a failed load must leave the caller's unit as it was, so 7 has to still
        // be there afterwards.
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
    // The message also pins the order of work: the save begins by creating the ".new" file, and
    // that is where a missing directory is noticed.
    EXPECT_FALSE(save_state((dir_ / "missing").string(), sample(), &error));
    EXPECT_EQ(error, "cannot create " + (dir_ / "missing").string() +
                         "/mx40sim.state.new: No such file or directory");
}

// A unit whose every part says which save it came from.
UnitState generation(unsigned g) {
    UnitState s;
    // Only buffer_start keeps the whole number; the buffer and the cells keep its low byte.
    // Generation 300 gives buffer_start 300 and 44 everywhere else, so parts from two different
    // saves don't agree.
    std::fill(s.buffer.begin(), s.buffer.end(), static_cast<std::uint8_t>(g));
    s.buffer_start = g;
    auto& cells = device_cells(s, *find_device(0x29));
    std::fill(cells.begin(), cells.end(), static_cast<std::uint16_t>(g & 0xFF));
    return s;
}

TEST_F(StateDir, KilledWhileSavingLeavesTheOldOrTheNewState) {
    std::string error;
    fs::create_directory(dir_);
    ASSERT_TRUE(save_state(dir(), generation(1), &error)) << error;
    // The fixed seed repeats the same delays on each run, though where in a save the kill lands
    // still depends on scheduling.
    std::mt19937 random(12345);
    unsigned last = 1;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        // Has to stop the test here: with a child of -1, the kill below would signal every process
        // this user may signal.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves without end until killed. Counting on from the last generation found on disk
            // keeps the numbers rising from round to round.
            for (unsigned g = last + 1;; ++g) save_state(dir(), generation(g), nullptr);
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 30000)(random));
        ::kill(child, SIGKILL);
        // Waiting for the child to be gone ensures that nothing is still writing when the state is
        // loaded.
        int status = 0;
        ::waitpid(child, &status, 0);

        UnitState s;
        ASSERT_TRUE(load_state(dir(), s, &error)) << "round " << round << ": " << error;
        const unsigned g = s.buffer_start;
        // Equality is allowed because a delay near zero can kill the child before its first save
        // is complete.
        EXPECT_GE(g, last) << "round " << round;
        for (std::uint8_t b : s.buffer) ASSERT_EQ(b, static_cast<std::uint8_t>(g)) << "round " << round;
        // Cells that all hold 0xFF count as blank and aren't stored, so generations such as 255
        // and 511 load without an entry for this device.
        ASSERT_EQ(s.contents.count(0x29), (g & 0xFF) == 0xFF ? 0u : 1u);
        if ((g & 0xFF) != 0xFF) {
            for (std::uint16_t c : s.contents.at(0x29)) ASSERT_EQ(c, g & 0xFF) << "round " << round;
        }
        last = g;
    }
}

// A file that can't be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The defaults describe failure. Check finished first: without it, ok and error may not reflect a
// complete answer.
struct ChildOutcome {
    bool finished = false;  // within the time limit, by returning
    bool ok = false;        // what `body` returned
    std::string error;      // its *error
};

// Runs `body` in a child process with a time limit of 10 s and, outside the sanitizers, 1 GiB of
// memory: a body that blocks for ever or reads without end fails the test instead of holding it up.
ChildOutcome in_child(const std::function<bool(std::string*)>& body) {
    // The child sends one byte, '1' or '0', then the error text up to the end of the pipe. The
    // parent must close its own copy of the write end, or its read would never see that end.
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // This limits address space, not memory in use. The sanitizers reserve far more than 1 GiB
        // of it for their own bookkeeping and couldn't run under the limit.
        const rlimit memory{1u << 30, 1u << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        // Never back into the test runner: an exception ends the child as a failure.
        try {
            // After the fork the child has its own copy of memory, so nothing the body assigns
            // reaches the parent except through the pipe.
            std::string error;
            const char ok = body(&error) ? '1' : '0';
            [[maybe_unused]] ssize_t n = ::write(out[1], &ok, 1);
            n = ::write(out[1], error.data(), error.size());
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    ChildOutcome r;
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{out[0], POLLIN, 0};
        // Wakes at least every 100 ms so that the deadline is checked even while the child stays
        // silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::kill(child, SIGKILL);
    // A child that has already ended keeps its process id until it is waited for, so the kill
    // can't hit an unrelated process.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed at the time limit fails the first condition, one whose body threw fails the
    // second, and one that sent no result byte fails the last.
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !got.empty();
    r.ok = got.substr(0, 1) == "1";
    // substr(1) throws on an empty string, hence the check. An answer of "0cannot create" gives ok
    // false and the error "cannot create".
    r.error = got.empty() ? std::string() : got.substr(1);
    return r;
}

// A state file that is not a regular file, or far larger than any state, is refused at once and
// unread: neither a named pipe without a writer nor /dev/zero may hold up or sink a start.
TEST_F(StateDir, WhatIsNotAStateFileIsRefusedUnread) {
    std::string error;
    fs::create_directories(dir_);
    const fs::path good = dir_ / "good";
    ASSERT_TRUE(save_state(dir(), sample(), &error)) << error;
    // Moves the valid state aside, which frees the real name for each row and leaves something to
    // link to and copy from.
    fs::rename(state_path(dir()), good);
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Row rows[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
         "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "a symbolic link, not a regular file"},
        {"link to a good state", [&](const fs::path& p) { fs::create_symlink(good, p); },
         "a symbolic link, not a regular file"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
        {"64 GiB of nothing",
         [](const fs::path& p) {
             std::ofstream{p};
             // Extends the empty file without writing data, so on file systems with sparse files
             // the 64 GiB take almost no disk space.
             fs::resize_file(p, std::uintmax_t{64} << 30);
         },
         "larger than any state"},
        {"a good state with megabytes more",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             // Adds 3 MiB and one byte of zeros. The file still begins as a valid state, so its
             // size alone has to get it refused.
             fs::resize_file(p, fs::file_size(good) + 6 * 0x80000 + 1);
         },
         "larger than any state"},
    };
    const std::string path = state_path(dir());
    for (const Row& r : rows) {
        // One row leaves a directory behind, so a plain remove might not do. Links are removed
        // themselves, not followed to their targets.
        fs::remove_all(path);
        r.make(path);
        const ChildOutcome got = in_child([&](std::string* e) {
            UnitState s;
            return load_state(dir(), s, e);
        });
        EXPECT_TRUE(got.finished) << r.what << ": load_state hung or died";
        EXPECT_FALSE(got.ok) << r.what;
        EXPECT_EQ(got.error, "state file " + path + " is damaged (" + r.reason +
                                 "); move it away to start with a fresh unit")
            << r.what;
    }
}

// Whatever lies under the temporary name is replaced, not waited on or written through.
TEST_F(StateDir, SaveReplacesWhatIsLeftUnderTheTemporaryName) {
    fs::create_directories(dir_);
    const fs::path outside = dir_ / "outside";
    const fs::path temp = state_path(dir()) + ".new";
    struct Row {
        const char* what;
        std::function<void()> make;
    };
    const Row rows[] = {
        {"half a save", [&] { std::ofstream(temp) << "MX40SIM STATE 1\nhalf"; }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0); }},
        {"link to another file", [&] { fs::create_symlink(outside, temp); }},
        {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere", temp); }},
    };
    for (const Row& r : rows) {
        fs::remove_all(temp);
        { std::ofstream(outside) << "keep me"; }
        r.make();
        // Runs in a child because opening a named pipe for writing can block until a reader
        // appears.
        const ChildOutcome got = in_child([&](std::string* e) { return save_state(dir(), sample(), e); });
        EXPECT_TRUE(got.finished) << r.what << ": save_state hung or died";
        EXPECT_TRUE(got.ok) << r.what << ": " << got.error;
        EXPECT_EQ(file_text(outside), "keep me") << r.what;
        EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << r.what;
        // Looks at the name itself. Plain fs::exists follows links and would report a leftover
        // dangling link as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << r.what;
        UnitState back;
        std::string error;
        EXPECT_TRUE(load_state(dir(), back, &error)) << r.what << ": " << error;
        EXPECT_EQ(back.buffer_start, 0x1234u) << r.what;
    }
}

TEST_F(StateDir, MakesTheDirectoryWithItsParents) {
    std::string error;
    const fs::path deep = dir_ / "a" / "b" / "c";
    StateLock lock;
    ASSERT_TRUE(lock_state_dir(deep.string(), lock, &error)) << error;
    EXPECT_TRUE(fs::is_directory(deep));
    UnitState s;
    // The trailing slash is deliberate: the path must still give a directory "e" inside "d".
    ASSERT_TRUE(load_state((dir_ / "d" / "e/").string(), s, &error)) << error;
    EXPECT_TRUE(fs::is_directory(dir_ / "d" / "e"));

    { std::ofstream(dir_ / "file") << "x"; }
    const std::string blocked = (dir_ / "file" / "f").string();
    // The lock still holds the deep directory from above, so the held() check below also shows
    // that a failed attempt leaves the object holding nothing.
    EXPECT_FALSE(lock_state_dir(blocked, lock, &error));
    EXPECT_EQ(error, "cannot make state directory " + blocked + ": Not a directory");
    EXPECT_FALSE(lock.held());
}

// One simulator to a directory, whatever path leads there; the next may come once it has gone.
TEST_F(StateDir, ASecondSimulatorIsRefused) {
    std::string error;
    StateLock first;
    ASSERT_TRUE(lock_state_dir(dir(), first, &error)) << error;
    const std::string in_use = "state directory " + dir() + " is in use by another simulator";

    StateLock second;
    // The refusal has to work inside one process too, which classic fcntl record locks wouldn't
    // provide, since they don't conflict within a process.
    EXPECT_FALSE(lock_state_dir(dir(), second, &error));
    EXPECT_EQ(error, in_use);
    EXPECT_FALSE(second.held());

    const fs::path link = dir_.string() + "-link";
    // The link lies beside the test directory, not in it, so TearDown doesn't remove it. This
    // clears one left by an earlier run.
    fs::remove(link);
    fs::create_directory_symlink(dir_, link);
    EXPECT_FALSE(lock_state_dir(link.string(), second, &error));
    // The message names the path as the caller gave it, not the directory it leads to.
    EXPECT_EQ(error, "state directory " + link.string() + " is in use by another simulator");
    fs::remove(link);

    const ChildOutcome other = in_child([&](std::string* e) {
        StateLock lock;
        UnitState s;
        return open_state_dir(dir(), lock, s, e);
    });
    EXPECT_TRUE(other.finished);
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.error, in_use);

    StateLock moved = std::move(first);
    EXPECT_TRUE(moved.held());
    // Still refused after the move, so the lock passed to the new owner without being released on
    // the way.
    EXPECT_FALSE(lock_state_dir(dir(), second, &error));
    // Assigning an empty lock releases the one held, which is what lets the next attempt succeed.
    moved = StateLock();
    EXPECT_TRUE(lock_state_dir(dir(), second, &error)) << error;
    EXPECT_TRUE(second.held());
}

// A damaged state file does not leave the directory locked by a simulator that never started.
TEST_F(StateDir, ARefusedStartHoldsNoLock) {
    fs::create_directories(dir_);
    { std::ofstream(state_path(dir())) << "junk"; }
    std::string error;
    StateLock lock;
    UnitState s;
    EXPECT_FALSE(open_state_dir(dir(), lock, s, &error));
    EXPECT_EQ(error, "state file " + state_path(dir()) +
                         " is damaged (not a state file); move it away to start with a fresh unit");
    EXPECT_FALSE(lock.held());
    // Follows the advice in the message. With the damaged file gone, the same lock and unit
    // objects can be used for a successful start.
    fs::remove(state_path(dir()));
    EXPECT_TRUE(open_state_dir(dir(), lock, s, &error)) << error;
    EXPECT_TRUE(lock.held());
}

}  // namespace
}  // namespace sim
