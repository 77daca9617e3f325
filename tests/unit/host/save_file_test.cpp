// The file of a save: a regular file is replaced whole once the save is committed, and left as it
// was (or not made) when the save ends without; links are followed; pipes, devices, the standard
// streams and a file in a folder that cannot take a new one are written where they are; a pipe
// whose reader has gone fails the write instead of ending the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/files.h"

namespace {

namespace fs = std::filesystem;

std::vector<int> g_critical;
int note_critical(int code) {
    g_critical.push_back(code);
    return 3;
}

class SaveFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mx40saveXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);  // another user's run still finds its way in
        g_critical.clear();
        host::set_critical_handler(note_critical);
    }
    void TearDown() override {
        host::set_critical_handler(nullptr);
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0755);
        ::chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder `sub` (the test's folder itself when empty), sorted.
    std::vector<std::string> names(const std::string& sub = "") const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(sub.empty() ? dir_ : path(sub)))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
    ino_t inode(const std::string& name) const {
        struct stat st {};
        return ::stat(path(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // A whole save of `bytes` into `name`: opened, written, committed when `commit`, closed.
    bool save(const std::string& name, const std::string& bytes, bool commit = true) {
        std::FILE* f = host::save_open(path(name).c_str());
        if (f == nullptr) return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const bool committed = !commit || host::save_commit(f);
        const bool closed = host::save_close(f);
        return written && committed && closed;
    }

    std::string dir_;
};

TEST_F(SaveFile, ReplacesTheFileOnlyOnceCommitted) {
    write("out.hex", "old contents\r\n");
    const ino_t old = inode("out.hex");
    std::FILE* f = host::save_open(path("out.hex").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fputs(":00000001FF\r\n", f), 1);
    ASSERT_EQ(std::fflush(f), 0);
    EXPECT_EQ(read("out.hex"), "old contents\r\n");  // the new data are beside it, not in it
    const std::vector<std::string> meanwhile = names();
    ASSERT_EQ(meanwhile.size(), 2u);
    EXPECT_EQ(meanwhile[0].rfind(".out.hex.mx40-", 0), 0u) << meanwhile[0];
    EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(host::save_commit(f));
    EXPECT_EQ(read("out.hex"), ":00000001FF\r\n");
    EXPECT_NE(inode("out.hex"), old);
    EXPECT_TRUE(host::save_close(f));
    EXPECT_EQ(names(), std::vector<std::string>{"out.hex"});
    EXPECT_TRUE(g_critical.empty());
}

// A save that fails or is cancelled is closed without a commit: what was there before stays, byte
// for byte, and nothing of the save is left.
TEST_F(SaveFile, EndedWithoutACommitLeavesWhatWasThere) {
    std::string old(131072, '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7 + 3);
    write("keep.bin", old);
    EXPECT_TRUE(save("keep.bin", std::string(5000, 'x'), false));
    EXPECT_TRUE(read("keep.bin") == old);
    EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"});

    EXPECT_TRUE(save("new.bin", std::string(5000, 'x'), false));
    EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"});  // no file, as before
}

TEST_F(SaveFile, AFileThatWasNotThereIsMadeWithTheModeOfANewFile) {
    const mode_t umask_before = ::umask(022);
    EXPECT_TRUE(save("new.bin", "abc"));
    ::umask(umask_before);
    EXPECT_EQ(read("new.bin"), "abc");
    struct stat st {};
    ASSERT_EQ(::stat(path("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"new.bin"});
}

// The new file takes the old one's mode, and its owner and group where the program may give them
// (root may; another user may keep only its own).
TEST_F(SaveFile, KeepsTheModeAndTheOwner) {
    write("out.bin", "old");
    ASSERT_EQ(::chmod(path("out.bin").c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path("out.bin").c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path("out.bin").c_str(), &before), 0);
    EXPECT_TRUE(save("out.bin", "new"));
    struct stat after {};
    ASSERT_EQ(::stat(path("out.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(read("out.bin"), "new");
}

// A symbolic link is followed, through a chain and into another folder: the file it leads to is
// replaced, and the links stay as they were. A link that leads nowhere yet makes that file.
TEST_F(SaveFile, ReplacesTheFileALinkLeadsTo) {
    ASSERT_TRUE(fs::create_directory(path("sub")));
    write("sub/target.hex", "old");
    ASSERT_EQ(::symlink("sub/target.hex", path("first").c_str()), 0);
    ASSERT_EQ(::symlink("first", path("link.hex").c_str()), 0);
    EXPECT_TRUE(save("link.hex", "new"));
    EXPECT_EQ(read("sub/target.hex"), "new");
    EXPECT_TRUE(fs::is_symlink(path("link.hex")));
    EXPECT_EQ(fs::read_symlink(path("link.hex")), "first");
    EXPECT_EQ(fs::read_symlink(path("first")), "sub/target.hex");
    EXPECT_EQ(names("sub"), std::vector<std::string>{"target.hex"});
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "link.hex", "sub"}));

    ASSERT_EQ(::symlink(path("sub/later.hex").c_str(), path("ahead").c_str()), 0);
    EXPECT_TRUE(save("ahead", "made"));
    EXPECT_EQ(read("sub/later.hex"), "made");
    EXPECT_TRUE(fs::is_symlink(path("ahead")));

    EXPECT_TRUE(save("link.hex", "lost", false));  // a link's save that fails leaves its file too
    EXPECT_EQ(read("sub/target.hex"), "new");
    EXPECT_EQ(names("sub"), (std::vector<std::string>{"later.hex", "target.hex"}));
}

// What is not a regular file is written where it is: a named pipe (its reader gets the data as they
// come) and a character device.
TEST_F(SaveFile, WritesPipesAndDevicesDirectly) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::FILE* f = host::save_open(path("pipe").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fputs("S9030000FC\r\n", f), 1);
    ASSERT_EQ(std::fflush(f), 0);
    char got[32] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 12);  // before the commit
    EXPECT_TRUE(host::save_commit(f));
    EXPECT_TRUE(host::save_close(f));
    ::close(reader);
    EXPECT_EQ(names(), std::vector<std::string>{"pipe"});

    std::FILE* null = host::save_open("/dev/null");
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(std::fputs("anything", null), 1);
    EXPECT_TRUE(host::save_commit(null));
    EXPECT_TRUE(host::save_close(null));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A regular file that is one of the program's standard streams is written in place: the program's
// own descriptor keeps pointing at the file the name names.
TEST_F(SaveFile, WritesAStandardStreamsFileInPlace) {
    write("in.txt", "old contents");
    const ino_t old = inode("in.txt");
    const int saved_stdin = ::dup(0);
    ASSERT_GE(saved_stdin, 0);
    const int fd = ::open(path("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
    const bool saved = save("in.txt", "new");
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    EXPECT_TRUE(saved);
    EXPECT_EQ(read("in.txt"), "new");
    EXPECT_EQ(inode("in.txt"), old);
}

// Runs `body` as a user without the power to pass over file permissions: for root a child that has
// become nobody; its result (true: it passed). For another user, here.
bool as_another_user(const std::function<bool()>& body) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that cannot take a new file, with a file in it that can be written: the save writes in
// place, as it always did (and a save that fails there leaves what it got).
TEST_F(SaveFile, WritesInPlaceWhereTheFolderCannotTakeANewFile) {
    ASSERT_TRUE(fs::create_directory(path("locked")));
    write("locked/out.bin", "old contents");
    ASSERT_EQ(::chmod(path("locked/out.bin").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
    const ino_t old = inode("locked/out.bin");
    EXPECT_TRUE(as_another_user([this] { return save("locked/out.bin", "new"); }));
    EXPECT_EQ(read("locked/out.bin"), "new");
    EXPECT_EQ(inode("locked/out.bin"), old);
    EXPECT_TRUE(as_another_user([this] { return save("locked/out.bin", "cut", false); }));
    EXPECT_EQ(read("locked/out.bin"), "cut");
    EXPECT_EQ(names("locked"), std::vector<std::string>{"out.bin"});
}

// A file that cannot be written is refused as before, though its folder could take a new one:
// nothing is made, and the old file stays.
TEST_F(SaveFile, RefusesAFileThatCannotBeWritten) {
    ASSERT_TRUE(fs::create_directory(path("open")));
    ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
    write("open/ro.bin", "old");
    ASSERT_EQ(::chmod(path("open/ro.bin").c_str(), 0444), 0);
    EXPECT_TRUE(as_another_user([this] {
        errno = 0;
        return host::save_open(path("open/ro.bin").c_str()) == nullptr && errno == EACCES;
    }));
    EXPECT_EQ(read("open/ro.bin"), "old");
    EXPECT_EQ(names("open"), std::vector<std::string>{"ro.bin"});
}

// A named pipe whose reader has gone: the save's writes fail with EPIPE and the program goes on,
// with no SIGPIPE left pending and its signal mask as it was.
TEST_F(SaveFile, APipeWhoseReaderHasGoneFailsTheWriteWithoutASignal) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::FILE* f = host::save_open(path("pipe").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(host::raises_pipe_signal(f));
    ::close(reader);
    sigset_t mask_before;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before), 0);
    {
        host::PipeSignalHeld held(true);
        errno = 0;
        EXPECT_NE(std::fputs("S9030000FC\r\n", f), EOF);
        EXPECT_NE(std::fflush(f), 0);
        EXPECT_EQ(errno, EPIPE);
    }
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask_after;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after), 0);
    EXPECT_EQ(sigismember(&mask_after, SIGPIPE), sigismember(&mask_before, SIGPIPE));
    // The close with data still in the buffer fails the same way.
    EXPECT_NE(std::fputs("S9030000FC\r\n", f), EOF);
    EXPECT_FALSE(host::save_close(f));
    EXPECT_TRUE(g_critical.empty());  // an ordinary failure
}

}  // namespace
