// Where --help says the manual page is: the installed page for the installed program, a page beside a
// program installed elsewhere, the page of the build tree for a program run from there, in that
// order, and a plain "man NAME" with a word when none of them is there.
#include "host/manual_page.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace {

using host::manual_command;
using host::ManualPlaces;

const ManualPlaces places{"/usr/local/bin", "/usr/local/share/man", "../share/man", "/src/mx40/build/man"};

struct ManualCase {
    const char* name;
    std::string program_dir;
    std::set<std::string> files;
    std::string command;
};

void PrintTo(const ManualCase& c, std::ostream* os) {
    *os << c.name;
}

class ManualCommand : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualCommand, OpensThePageFromWhereTheProgramRuns) {
    const ManualCase& c = GetParam();
    const auto exists = [&](const std::string& path) { return c.files.count(path) > 0; };
    EXPECT_EQ(manual_command("mxc_ibm", c.program_dir, places, exists), c.command);
}

const std::string installed_page = "/usr/local/share/man/man1/mxc_ibm.1";
const std::string build_page = "/src/mx40/build/man/mxc_ibm.1";

INSTANTIATE_TEST_SUITE_P(
    Places, ManualCommand,
    ::testing::Values(
        ManualCase{"installed", "/usr/local/bin", {installed_page, build_page}, "man mxc_ibm"},
        ManualCase{
            "installed_compressed", "/usr/local/bin", {installed_page + ".gz", build_page}, "man mxc_ibm"},
        ManualCase{"compressed_under_another_prefix",
                   "/opt/mx40/bin",
                   {"/opt/mx40/share/man/man1/mxc_ibm.1.gz", build_page},
                   "man -l /opt/mx40/share/man/man1/mxc_ibm.1.gz"},
        ManualCase{"installed_written_otherwise", "/usr/local/./bin/", {installed_page}, "man mxc_ibm"},
        ManualCase{"installed_without_its_page", "/usr/local/bin", {build_page}, "man -l " + build_page},
        ManualCase{"installed_under_another_prefix",
                   "/opt/mx40/bin",
                   {"/opt/mx40/share/man/man1/mxc_ibm.1", installed_page, build_page},
                   "man -l /opt/mx40/share/man/man1/mxc_ibm.1"},
        ManualCase{
            "in_its_build_tree", "/src/mx40/build", {installed_page, build_page}, "man -l " + build_page},
        ManualCase{"folder_not_known", "", {installed_page, build_page}, "man -l " + build_page},
        ManualCase{"no_page_anywhere",
                   "/src/mx40/build",
                   {},
                   "man mxc_ibm (its page was not found beside this program or in its source tree)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
