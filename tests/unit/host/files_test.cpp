// Failing file operations that DOS raised as critical errors reach the handler with the DOS code.
#include "host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using host::FileOp;

// One row of the table: an errno with the operation that hit it, and the code expected back, where
// -1 stands for a failure that is not critical.
struct CodeCase {
    int err;
    FileOp op;
    int code;
};

// The errno alone does not settle the code: EIO gives 0x0A for a write or an open for writing,
// 0x0B for the reading pair and 0x0C for any other operation.
TEST(CriticalCode, MapsErrnoToTheDosCode) {
    const CodeCase cases[] = {
        {EROFS, FileOp::open_write, 0x00},
        {EROFS, FileOp::write, 0x00},
        {ENXIO, FileOp::open_read, 0x01},
        {ENODEV, FileOp::open_read, 0x01},
        {ENOMEDIUM, FileOp::open_read, 0x02},
        {EMEDIUMTYPE, FileOp::read, 0x07},
        {EIO, FileOp::write, 0x0A},
        {EIO, FileOp::open_write, 0x0A},
        {EIO, FileOp::read, 0x0B},
        {EIO, FileOp::open_read, 0x0B},
        {EIO, FileOp::other, 0x0C},
        {EBUSY, FileOp::open_write, 0x0D},
        {ETXTBSY, FileOp::open_write, 0x0D},
        {ENOLCK, FileOp::write, 0x0E},
        // Ordinary failures: the command reports them itself.
        {ENOENT, FileOp::open_read, -1},
        {EACCES, FileOp::open_write, -1},
        {ENOSPC, FileOp::write, -1},
        {EISDIR, FileOp::open_read, -1},
        {0, FileOp::read, -1},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message
    // names the failing row by its two inputs.
    for (const auto& c : cases) {
        EXPECT_EQ(host::critical_code(c.err, c.op), c.code)
            << "errno " << c.err << " op " << static_cast<int>(c.op);
    }
}

// The handler is a plain function without a context argument, so what it saw has to be kept in a
// global.
std::vector<int> g_calls;
// Despite the parameter's name, what arrives is the DOS code and not the errno: the tests expect
// 0x02 for ENOMEDIUM.
int record_call(int errval) {
    g_calls.push_back(errval);
    return 3;
}

// Installs the recorder around each test, so a test can tell both which codes were raised and that
// none were.
class CriticalHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        host::set_critical_handler(record_call);
    }
    // The handler outlives the test object, so it is taken out again; otherwise failures in later
    // tests would still be recorded.
    void TearDown() override { host::set_critical_handler(nullptr); }
};

// ENOENT maps to -1 and leaves no entry, so three failures give two calls. Comparing the whole
// vector checks their order and number too.
TEST_F(CriticalHandlerTest, CalledOnlyForCriticalErrors) {
    host::file_failed(ENOMEDIUM, FileOp::open_read);
    host::file_failed(ENOENT, FileOp::open_read);
    host::file_failed(EIO, FileOp::write);
    EXPECT_EQ(g_calls, (std::vector<int>{0x02, 0x0A}));
}

TEST_F(CriticalHandlerTest, FileOpenOfAMissingFileIsAnOrdinaryFailure) {
    // Cleared first so that the value checked below must come from this call and not from an
    // earlier failure.
    errno = 0;
    EXPECT_EQ(host::file_open("/nonexistent-dir-mx40/x.hex", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(g_calls.empty());
}

// DOS never opened a directory; a directory never counts as a file that exists.
TEST_F(CriticalHandlerTest, FileOpenNeverOpensADirectory) {
    const std::string dir = ::testing::TempDir();
    // These modes matter because on Linux a plain fopen of a directory for reading succeeds and
    // only the later read fails; "r+" is refused by the open itself.
    for (const char* mode : {"r", "rb", "r+"}) {
        for (const std::string& path : {dir, dir + ".", std::string("/")}) {
            errno = 0;
            std::FILE* f = host::file_open(path.c_str(), mode);
            EXPECT_EQ(f, nullptr) << path << " " << mode;
            // Reached with an open stream only when the expectation above has failed; closing it
            // keeps the other combinations from piling up descriptors.
            if (f != nullptr) std::fclose(f);
            EXPECT_EQ(errno, EISDIR) << path << " " << mode;
        }
    }
    EXPECT_TRUE(g_calls.empty());  // an ordinary failure, not a critical error
}

// A response file or a file being loaded stays with this program: the ! shell does not inherit it.
TEST_F(CriticalHandlerTest, FileOpenIsClosedOnExec) {
    // The process id keeps test runs going on at the same time from sharing the file.
    const std::string path = ::testing::TempDir() + "mx40-cloexec-" + std::to_string(::getpid());
    // The order matters: "wb" creates the file that "r" and "rb" then open.
    for (const char* mode : {"wb", "r", "rb"}) {
        std::FILE* f = host::file_open(path.c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0) << mode;
        std::fclose(f);
    }
    std::remove(path.c_str());
}

TEST_F(CriticalHandlerTest, FileOpenReportsTheCriticalErrorOfTheOpen) {
    // Opening a socket file fails with ENXIO, which DOS called "no such unit".
    std::string path = ::testing::TempDir() + "mx40_host_socket";
    ::unlink(path.c_str());
    // Binding is what makes the socket file appear under the path; nothing has to listen, since
    // the test only opens the name as a file.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating null, which the copy below includes with its
    // size() + 1.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    errno = 0;
    EXPECT_EQ(host::file_open(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENXIO);
    // The handler got the code while errno kept ENXIO for the caller, so both ways of reporting
    // are checked for one failure.
    EXPECT_EQ(g_calls, (std::vector<int>{0x01}));
    ::close(s);
    ::unlink(path.c_str());
}

// A save never waits in the open: into a named pipe that nobody reads it fails at once, as a file
// that cannot be created, without a critical error; with a reader the data go through.
TEST_F(CriticalHandlerTest, FileCreateNowDoesNotWaitForAPipesReader) {
    const std::string path = ::testing::TempDir() + "mx40-fifo-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(host::file_create_now(path.c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, ENXIO);
    // The same ENXIO that file_open passes to the handler as 0x01 must stay silent here, because a
    // pipe without a reader counts as an ordinary failure.
    EXPECT_TRUE(g_calls.empty());

    // Without O_NONBLOCK this open would itself wait for a writer, and the test would hang before
    // reaching the create below.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::FILE* f = host::file_create_now(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0);  // the writes wait for the reader
    EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(std::fputs("S9030000FC\r\n", f), 1);
    // The text sits in the stream's buffer until the close writes it out, so the read has to
    // follow: ten characters plus CR and LF make 12 bytes.
    EXPECT_EQ(std::fclose(f), 0);
    char got[32] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 12);
    EXPECT_STREQ(got, "S9030000FC\r\n");
    ::close(reader);
    ::unlink(path.c_str());
}

TEST_F(CriticalHandlerTest, FileCreateNowEmptiesAFileAndRefusesADirectory) {
    const std::string path = ::testing::TempDir() + "mx40-create-" + std::to_string(::getpid());
    // The old text is longer than the new one on purpose: without truncation the read below would
    // return 12 bytes instead of 3.
    std::FILE* old = std::fopen(path.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("old contents", old);
    std::fclose(old);
    std::FILE* f = host::file_create_now(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    char got[32] = {};
    EXPECT_EQ(std::fread(got, 1, sizeof got, in), 3u);
    std::fclose(in);
    std::remove(path.c_str());

    errno = 0;
    EXPECT_EQ(host::file_create_now(::testing::TempDir().c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(g_calls.empty());
}

// Stands outside the fixture, so no recorder is installed. EROFS on an open for writing maps to
// 0x00, a critical code, so the handler's absence is really put to the test.
TEST(CriticalHandlerNone, NothingInstalledNothingCalled) {
    host::set_critical_handler(nullptr);
    host::file_failed(EROFS, FileOp::open_write);  // no handler: nothing to call, and no crash
}

// ---- a file's identity

host::FileIdentity regular_file() {
    host::FileIdentity id;
    id.known = true;
    id.regular = true;
    id.device = 8;
    id.inode = 1234;
    id.size = 16384;
    id.modified = {1700000000, 5};
    id.changed = {1700000000, 7};
    return id;
}

// The change function edits two fresh copies: `now` is the open file looked at again, `named` is
// what its name leads to. Empty words mean that no change is reported.
struct ChangeCase {
    const char* name;
    void (*change)(host::FileIdentity& now, host::FileIdentity& named);
    const char* words;
};

// What changed comes first by what matters most to a reader: the data's length, the file the name
// stands for, the data, the rest.
TEST(FileChange, NamesWhatDiffers) {
    const ChangeCase cases[] = {
        {"same", [](host::FileIdentity&, host::FileIdentity&) {}, ""},
        {"shrunk", [](host::FileIdentity& now, host::FileIdentity&) { now.size = 8017; },
         "its size went from 16384 to 8017 bytes"},
        {"grown and written",
         [](host::FileIdentity& now, host::FileIdentity&) {
             // The new size does not fit in 32 bits, so the message also shows that it is not cut
             // short. The later write time must give way to the size.
             now.size = 5000000000;
             now.modified.tv_sec += 3;
         },
         "its size went from 16384 to 5000000000 bytes"},
        {"written a nanosecond later",
         [](host::FileIdentity& now, host::FileIdentity&) { now.modified.tv_nsec++; }, "it was written to"},
        {"attributes", [](host::FileIdentity& now, host::FileIdentity&) { now.changed.tv_sec++; },
         "its attributes changed"},
        {"another file under the name",
         [](host::FileIdentity& now, host::FileIdentity& named) {
             // Both the name's inode and the open file's change time differ here; the name must
             // win over the attributes.
             named.inode = 99;
             now.changed.tv_sec++;
         },
         "its name now stands for another file"},
        {"another disk under the name",
         [](host::FileIdentity&, host::FileIdentity& named) { named.device = 9; },
         "its name now stands for another file"},
        {"name removed", [](host::FileIdentity&, host::FileIdentity& named) { named = host::FileIdentity{}; },
         "its name was removed"},
        {"open file gone", [](host::FileIdentity& now, host::FileIdentity&) { now = host::FileIdentity{}; },
         "it can no longer be looked at"},
    };
    // All three identities start out equal, so whatever is reported comes from the case's own
    // edit.
    for (const ChangeCase& c : cases) {
        host::FileIdentity now = regular_file();
        host::FileIdentity named = regular_file();
        c.change(now, named);
        EXPECT_EQ(host::file_change(regular_file(), now, named), c.words) << c.name;
    }
}

// Data arrive in the pipe and the name given leads to something else entirely, yet nothing is
// reported, because the first identity is not a regular file.
TEST(FileChange, OfAPipeOrADeviceIsNone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* f = ::fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    const host::FileIdentity was = host::file_identity(f);
    EXPECT_TRUE(was.known);
    EXPECT_FALSE(was.regular);
    ASSERT_EQ(::write(fds[1], "data", 4), 4);
    EXPECT_EQ(host::file_change(was, host::file_identity(f), host::named_identity("/dev/null")), "");
    // fdopen handed the read end to the stream, so this closes fds[0] and only the write end is
    // left to close.
    std::fclose(f);
    ::close(fds[1]);
}

TEST(FileIdentity, OfTheOpenFileAndOfItsName) {
    const std::string path = ::testing::TempDir() + "/identity_test";
    std::FILE* w = std::fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fputs("abc", w);
    // Without the flush the three bytes would still be in the stream's buffer and the file's size
    // would be 0.
    std::fflush(w);
    const host::FileIdentity open = host::file_identity(w);
    const host::FileIdentity named = host::named_identity(path.c_str());
    EXPECT_TRUE(open.regular);
    EXPECT_EQ(open.size, 3);
    EXPECT_EQ(named.inode, open.inode);
    EXPECT_EQ(host::file_change(open, open, named), "");
    ::unlink(path.c_str());
    // The file itself lives on through the open stream, but its name is gone, so looking it up by
    // name gives an identity that is not known.
    EXPECT_FALSE(host::named_identity(path.c_str()).known);
    std::fclose(w);
}

}  // namespace
