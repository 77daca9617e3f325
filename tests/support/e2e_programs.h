// What the whole-program tests share: the two programs, how each shows an error, a folder of the
// test's own, and the plain run of a program in it against a given unit.
//
// Only for the e2e tests, whose build defines MXC_IBM_PATH and MXC_NEC_PATH.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "support/pty_session.h"

namespace e2e {

struct Program {
    const char* name;
    const char* path;
    bool ibm;  // mxc_ibm: English texts (the tests run it with LANG=C); mxc_nec: Japanese
};

// Failures name the program instead of dumping its bytes.
inline void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

inline const Program ibm{"ibm", MXC_IBM_PATH, true};
inline const Program nec{"nec", MXC_NEC_PATH, false};
inline const auto programs = ::testing::Values(ibm, nec);

inline std::string program_name(const ::testing::TestParamInfo<Program>& info) {
    return info.param.name;
}

// What the programs print after a command: the cover over the "WAIT" they showed, and the blank line.
inline const std::string wait_cover = "     \r";
inline const std::string quiet = wait_cover + "\n";

// An error class as each program shows it: mxc_ibm in English, mxc_nec in Japanese. An empty one
// stands for no error.
struct ErrorText {
    const char* english;
    const char* japanese;
};

inline std::string error_line(const Program& p, const ErrorText& e) {
    if (std::string(e.english).empty()) return "";
    return std::string("ERROR: ") + (p.ibm ? e.english : e.japanese) + "\n";
}

inline std::string format(const char* fmt, unsigned long value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// A folder of the test's own, removed with everything in it at the end. Others may read it (a run
// without the power to pass over permissions still finds its files).
class Folder {
  public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mx40e2eXXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        if (!path_.empty()) ::chmod(path_.c_str(), 0755);
    }
    ~Folder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs a shell command (the srecord tools) in the folder; true when it succeeded.
    bool run(const std::string& command) const {
        const std::string line = "cd '" + path_ + "' && " + command + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

  private:
    std::string path_;
};

// The program in `folder`, against the unit that `com1` names, in the C locale.
inline testing_host::PtySession::Options controller(const Program& program, const std::string& com1,
                                                    const Folder& folder) {
    testing_host::PtySession::Options o;
    o.argv = {program.path};
    o.env = {{"MXC_COM1", com1},
             {"MX40", std::nullopt},
             {"LANG", "C"},
             {"LC_ALL", std::nullopt},
             {"LC_MESSAGES", std::nullopt}};
    o.cwd = folder.path();
    return o;
}

}  // namespace e2e
