// What the whole-program tests share: the two programs, how each shows an error, the texts the
// commands print around their parameters, a folder of the test's own, and the plain run of a program
// in it against a given unit.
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
#include <vector>

#include "support/controller_env.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"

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
// ... and after one that succeeded with nothing to count.
inline const std::string ok = wait_cover + "OK\n\n";

// A failing command is followed by one that would print: an unattended run must end before it.
inline const char* const after_failure = "BT";

// An error class as each program shows it: mxc_ibm in English, mxc_nec in Japanese. An empty one
// stands for no error.
struct ErrorText {
    std::string english;
    std::string japanese;
};

inline std::string error_line(const Program& p, const ErrorText& e) {
    if (e.english.empty()) return "";
    return "ERROR: " + (p.ibm ? e.english : e.japanese) + "\n";
}

inline const ErrorText no_error{"", ""};
inline const ErrorText communication{"Communication Error.", "通信エラ－：ケ－ブル、電源を確認してください"};
inline const ErrorText not_found{"File not found.", "ファイルが見つかりません"};
inline const ErrorText code_not_found{"Code not found.", "対応するｺ-ﾄﾞがない"};
inline const ErrorText parameter{"Parameter Error.", "パラメ－タエラ－"};
inline const ErrorText command{"Command is Error.", "コマンドエラ－"};
// A status the program does not take as an answer, shown as the unit gave it, in both programs.
inline ErrorText refused(const std::string& status) {
    const std::string text = "return of Marvix is " + status;
    return {text, text};
}

inline std::string format(const char* fmt, unsigned long value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// The lines of a load under its heading: the name as shown, and the offset.
inline std::string load_lines(const std::string& heading, const std::string& shown_name,
                              unsigned long offset = 0) {
    return heading + "  file name = " + shown_name + "\n" + format("  offset    = %08lXH\n", offset);
}

// The lines of a save under its heading: the name as shown, the range, and the offset where the
// format has one.
inline std::string save_lines(const std::string& heading, const std::string& shown_name, unsigned long start,
                              unsigned long end, std::optional<unsigned long> offset = std::nullopt) {
    std::string s = heading + "  file name     = " + shown_name + "\n" +
                    format("  start address = %05lXH\n", start) + format("  end address   = %05lXH\n", end);
    if (offset) s += format("  offset        = %08lXH\n", *offset);
    return s;
}

// The lines of a device command under its heading: the range, and the mode where it has one.
inline std::string range_lines(const std::string& heading, const char* start, const char* end,
                               const char* mode = nullptr) {
    std::string s = heading + "  start address = " + start + "H\n  end address   = " + end + "H\n";
    if (mode) s += std::string("  mode          = ") + mode + "\n";
    return s;
}

// A blank check that found a byte that is not blank.
inline std::string blank_error(const char* address, const char* data) {
    return wait_cover + "WARNING: blank error address - data\n" + std::string(21, ' ') + " " + address +
           "H -  " + data + "H\n\n";
}

// A write or compare of bytes that found `ram` in buffer RAM and `rom` in the device; `kind` as shown,
// padded to its column.
inline std::string data_error(const char* kind, const char* address, const char* ram, const char* rom) {
    return wait_cover + "WARNING: " + kind + "address : RAM - ROM\n" + std::string(22, ' ') + "  " + address +
           "H : " + ram + "H - " + rom + "H\n\n";
}

// Intel HEX records of 16 bytes of FF (the buffer RAM of a fresh unit) from `start` on, `n` of them,
// each with CR LF, as the save command writes them.
inline std::string ff_records(unsigned start, unsigned n) {
    std::string s;
    for (unsigned at = start; at < start + 16 * n; at += 16) {
        const unsigned sum = 0x10 + (at >> 8) + (at & 0xFF) + 16 * 0xFF;
        s += format(":10%04lX00", at) + std::string(32, 'F') +
             format("%02lX\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    return s;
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

// The new files that saves make beside the files they replace (hidden names) and that are still
// in `folder`: a save leaves none behind, however it ends.
inline std::vector<std::string> save_leftovers(const Folder& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".mx40-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// The program against the unit that `com1` names, in the locale `lang` names.
inline testing_host::PtySession::Options controller(const Program& program, const std::string& com1,
                                                    const std::string& lang = "C") {
    testing_host::PtySession::Options o;
    o.argv = {program.path};
    o.env = testing_host::controller_env(com1, lang);
    return o;
}

// ... in `folder`.
inline testing_host::PtySession::Options controller(const Program& program, const std::string& com1,
                                                    const Folder& folder, const std::string& lang = "C") {
    testing_host::PtySession::Options o = controller(program, com1, lang);
    o.cwd = folder.path();
    return o;
}

// The run `o` from the command line: `commands` after the program's path, standard output and error
// on pipes.
inline testing_host::PtySession::Options with_commands(testing_host::PtySession::Options o,
                                                       const std::vector<std::string>& commands) {
    o.argv.insert(o.argv.end(), commands.begin(), commands.end());
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    return o;
}

}  // namespace e2e
