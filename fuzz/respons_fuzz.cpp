// The response-file reader: the input is the whole file. It is opened as the '@' option opens it and
// read with gets_respons until the reader says the file is used up.
//
// Every line handed out is a command line the dispatcher can take: at most 129 characters and its
// line end, which comes last and only there; no ';' (a comment is cut off); a letter before the line
// end (a line without a command is passed over). A file that can be read to its end never fails, the
// reader ends after at most one line per byte, and the file is closed when it is used up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "ibm/ibm_build.h"
#include "mx40c/shell.h"
#include "support/host_doubles.h"

namespace {

using fuzz::require;

std::string g_path;
int g_fd = -1;

void remove_file() {
    if (!g_path.empty()) ::unlink(g_path.c_str());
}

// One file for the whole run, rewritten for every input.
bool write_file(const std::uint8_t* data, std::size_t size) {
    if (g_fd < 0) {
        const char* dir = std::getenv("TMPDIR");
        std::string name =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/mx40-respons-XXXXXX";
        g_fd = ::mkstemp(name.data());
        if (g_fd < 0) return false;
        g_path = name;
        std::atexit(remove_file);
    }
    if (::ftruncate(g_fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void require_command_line(const char* line) {
    const std::size_t n = std::strlen(line);
    require(n >= 1 && n <= 130, "a line is at most 129 characters and its line end");
    require(line[n - 1] == '\n' && std::strchr(line, '\n') == line + n - 1, "the line end comes last, once");
    require(std::strchr(line, ';') == nullptr, "a comment is cut off");
    bool letter = false;
    for (const char* p = line; *p != '\0'; ++p) letter = letter || is_letter(*p);
    require(letter, "a line holds a command letter");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_host::HostDoubles host;
    shell_reset();
    Build = &ibm_build;
    require(write_file(data, size), "the file can be written");
    std::string option = "@" + g_path;
    char program[] = "mxc_ibm";
    char* argv[] = {program, option.data(), nullptr};
    require(ck_option(2, argv) == 0, "the '@' option opens the file");

    std::size_t lines = 0;
    for (;;) {
        const int r = gets_respons(cmdline);
        require(r == 0 || r == 2, "a file that can be read never fails");
        if (r == 2) break;
        require_command_line(cmdline);
        require(++lines <= size, "at most one line per byte");
    }
    require(fp == nullptr, "a used-up file is closed");
    require(host.console.transcript().empty(), "reading a good file shows nothing");
    shell_reset();
    return 0;
}
