// The response file reader: which lines are commands and what each command line looks like.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell_fixture.h"
#include "support/param_names.h"

namespace shell_test {
namespace {

std::string temp_file(const std::string& content) {
    char name[] = "/tmp/mx40_respons_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::FILE* f = fdopen(fd, "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return name;
}

std::vector<std::string> read_all(const std::string& path, int* last) {
    std::snprintf(Respons_file, sizeof Respons_file, "%s", path.c_str());
    std::vector<std::string> lines;
    char line[131];
    int r;
    while ((r = gets_respons(line)) == 0 && lines.size() < 100) lines.push_back(line);
    *last = r;
    return lines;
}

struct File {
    std::string content;
    std::vector<std::string> lines;
};

class ResponsTest : public ShellTest, public ::testing::WithParamInterface<File> {};

TEST_P(ResponsTest, HandsOnEachCommandWithItsLineEnd) {
    const std::string path = temp_file(GetParam().content);
    int last = 0;
    EXPECT_EQ(read_all(path, &last), GetParam().lines);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(fp, nullptr);  // closed once exhausted
    EXPECT_EQ(gets_respons(cmdline), 2);
    std::remove(path.c_str());
}

const std::string ones(200, '1');

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "T" + std::string in a Release build.
std::string line_of(std::string_view head, std::string_view body, std::string_view tail) {
    std::string line(head);
    return line.append(body).append(tail);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ResponsTest,
    ::testing::Values(
        File{"T27 ;select\n", {"T27 \n"}}, File{";T27\n  27\n", {}}, File{"\n   \n\t\n", {}}, File{"", {}},
        File{"T27", {"T27\n"}}, File{"T27;", {"T27\n"}}, File{"T27\r\nQ\r\n", {"T27\n", "Q\n"}},
        File{"; job\nT27\nW0,7FFF\nq\n", {"T27\n", "W0,7FFF\n", "q\n"}}, File{"  t27;x\n", {"  t27\n"}},
        File{"27;T\n", {}}, File{"  \x1bK wait\n", {"  \x1bK wait\n"}}, File{"0001 T27\n", {"0001 T27\n"}},
        // an over-long line comes in chunks of 129 characters; a chunk without a letter is no command
        File{line_of("T", ones, "\n"), {line_of("T", ones.substr(0, 128), "\n")}},
        File{line_of("T", ones, "Q\n"),
             {line_of("T", ones.substr(0, 128), "\n"), line_of("", ones.substr(128), "Q\n")}},
        File{line_of("T", ones.substr(0, 127), "\n"), {line_of("T", ones.substr(0, 127), "\n")}}),
    [](const auto& info) { return test_names::name_of(info.param.content); });

// CR LF reads as LF at every length, as DOS text mode dropped the CR before the read's limit counted:
// a line of 128 characters and CR LF keeps no stray CR that a parameter would end in.
const char* const crlf_names[] = {"crlf_after_127", "crlf_after_128",    "crlf_after_128_then_more",
                                  "crlf_after_129", "crlf_second_chunk", "lone_cr_kept",
                                  "cr_cr_lf",       "cr_at_the_end"};

INSTANTIATE_TEST_SUITE_P(
    CrLf, ResponsTest,
    ::testing::Values(File{"T" + ones.substr(0, 126) + "\r\n", {"T" + ones.substr(0, 126) + "\n"}},
                      File{"T" + ones.substr(0, 127) + "\r\n", {"T" + ones.substr(0, 127) + "\n"}},
                      File{"T" + ones.substr(0, 127) + "\r\nQ\r\n",
                           {"T" + ones.substr(0, 127) + "\n", "Q\n"}},
                      File{"T" + ones.substr(0, 128) + "\r\n", {"T" + ones.substr(0, 128) + "\n"}},
                      File{"T" + ones.substr(0, 128) + "Q" + ones.substr(0, 127) + "\r\n",
                           {"T" + ones.substr(0, 128) + "\n", "Q" + ones.substr(0, 127) + "\n"}},
                      File{"T27\rQ\n", {"T27\rQ\n"}}, File{"T27\r\r\n", {"T27\r\n"}},
                      File{"T27\r", {"T27\r\n"}}),
    [](const auto& info) { return std::string(crlf_names[info.index]); });

TEST_F(ShellTest, MissingResponseFileCannotBeOpened) {
    std::snprintf(Respons_file, sizeof Respons_file, "/nonexistent/job.txt");
    EXPECT_EQ(gets_respons(cmdline), 1);
}

TEST_F(ShellTest, ResponseFileThatIsADirectoryFailsTheRun) {
    std::snprintf(Respons_file, sizeof Respons_file, "/tmp");
    EXPECT_EQ(gets_respons(cmdline), 1);  // opens, but reading it fails
}

}  // namespace
}  // namespace shell_test
