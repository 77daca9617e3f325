// mx40sim's --link: what is at the path decides whether the link is made, and the link goes at the
// end only while it is still the one that was made.
#include "sim/pty_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/pty_pair.h"

namespace {

namespace fs = std::filesystem;

// A pts number that no pty has.
std::string gone_pty() {
    for (int n = 999999;; --n)
        if (!fs::exists(fs::symlink_status("/dev/pts/" + std::to_string(n))))
            return "/dev/pts/" + std::to_string(n);
}

// The test program's name as the system shows it (/proc/self/comm).
std::string own_name() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

class PtyLink : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mx40linkXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(pty_.ok());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const char* name) const { return (dir_ / name).string(); }
    static std::string target_of(const std::string& path) {
        std::error_code ec;
        return fs::read_symlink(path, ec).string();
    }

    fs::path dir_;
    testing_host::PtyPair pty_;
};

TEST_F(PtyLink, MadeWhereNothingIs) {
    std::string error;
    ASSERT_TRUE(sim::make_pty_link(at("unit0"), pty_.path, &error)) << error;
    EXPECT_EQ(target_of(at("unit0")), pty_.path);
    sim::remove_pty_link(at("unit0"), pty_.path);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("unit0"))));
}

// A link to a pty that has gone is what an mx40sim killed outright leaves: it is replaced.
TEST_F(PtyLink, TakesThePlaceOfALinkToAPtyThatHasGone) {
    fs::create_symlink(gone_pty(), at("unit0"));
    std::string error;
    ASSERT_TRUE(sim::make_pty_link(at("unit0"), pty_.path, &error)) << error;
    EXPECT_EQ(target_of(at("unit0")), pty_.path);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "a stray file is left";
}

// A link to the pty being served already (the system gave the killed mx40sim's number out again,
// to this one) is taken as it is.
TEST_F(PtyLink, TakesBackALinkToItsOwnPty) {
    fs::create_symlink(pty_.path, at("unit0"));
    std::string error;
    ASSERT_TRUE(sim::make_pty_link(at("unit0"), pty_.path, &error)) << error;
    EXPECT_EQ(target_of(at("unit0")), pty_.path);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "a stray file is left";
}

// Everything else at the path stays as it was, and the error names the path.
TEST_F(PtyLink, LeavesAnythingElseAsItIs) {
    std::ofstream(at("file")) << "keep me\n";
    fs::create_directory(at("folder"));
    fs::create_symlink(at("file"), at("to_a_file"));
    fs::create_symlink("/nonexistent/ttyUSB0", at("dangling"));
    fs::create_symlink(pty_.path, at("to_a_live_pty"));
    fs::create_symlink("/dev/pts/ptmx", at("to_ptmx"));
    const std::string remedy = "; left as it is (remove it, or choose another path)";
    struct Case {
        const char* name;
        std::string what;
    };
    const Case cases[] = {
        {"file", "exists and is not a symbolic link"},
        {"folder", "exists and is not a symbolic link"},
        {"to_a_file", "is a symbolic link to " + at("file") + ", not to a pseudo-terminal"},
        {"dangling", "is a symbolic link to /nonexistent/ttyUSB0, not to a pseudo-terminal"},
        // The test holds the pty open itself.
        {"to_a_live_pty", "is a symbolic link to " + pty_.path + ", a pseudo-terminal that process " +
                              std::to_string(::getpid()) + " (" + own_name() + ") holds open"},
        {"to_ptmx", "is a symbolic link to /dev/pts/ptmx, not to a pseudo-terminal"},
    };
    const std::string other_pty = gone_pty();
    for (const Case& c : cases) {
        const fs::file_status before = fs::symlink_status(at(c.name));
        const std::string target_before = target_of(at(c.name));
        std::string error;
        EXPECT_FALSE(sim::make_pty_link(at(c.name), other_pty, &error)) << c.name;
        EXPECT_EQ(error, "--link=" + at(c.name) + ": " + at(c.name) + " " + c.what + remedy);
        EXPECT_EQ(fs::symlink_status(at(c.name)).type(), before.type()) << c.name;
        EXPECT_EQ(target_of(at(c.name)), target_before) << c.name;
    }
    std::ifstream file(at("file"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep me\n");
}

TEST_F(PtyLink, AFolderThatCannotTakeItSaysWhy) {
    std::string error;
    EXPECT_FALSE(sim::make_pty_link(at("missing/unit0"), pty_.path, &error));
    EXPECT_EQ(error,
              "--link=" + at("missing/unit0") + ": cannot make the link: symlink: No such file or directory");
}

// At the end only the link that was made goes; whatever took its place meanwhile stays.
TEST_F(PtyLink, RemovesOnlyItsOwnLink) {
    fs::create_symlink(gone_pty(), at("elsewhere"));
    std::ofstream(at("file")) << "x";
    sim::remove_pty_link(at("elsewhere"), pty_.path);
    sim::remove_pty_link(at("file"), pty_.path);
    sim::remove_pty_link(at("nothing"), pty_.path);
    EXPECT_TRUE(fs::is_symlink(at("elsewhere")));
    EXPECT_TRUE(fs::is_regular_file(at("file")));
}

}  // namespace
