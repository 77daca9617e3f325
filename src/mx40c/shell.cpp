// Start-up in each program's order (its build table says which), the options and the response file,
// and the command loop of the three run modes; the contract is in shell.h.
#include "mx40c/shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/keyboard.h"
#include "host/system.h"
#include "mx40c/build.h"
#include "mx40c/cmdproc.h"
#include "mx40c/comunic.h"
#include "mx40c/connect.h"
#include "mx40c/handler_kit.h"
#include "mx40c/isdoswin.h"
#include "mx40c/msgs.h"
#include "mx40c/mx40same.h"
#include "mx40c/run_watch.h"
#include "mx40c/serial.h"
#include "mx40c/syscmdc.h"
#include "mx40c/texts.h"
#include "mx40c/usage.h"

const BuildTable* Build = nullptr;

std::uint16_t Bps = 9600;
char cmdline[131] = "";
char Respons_file[4096] = "";
int st_f = 0;
std::FILE* fp = nullptr;

namespace {

// One read takes at most 129 characters. At the prompt the rest of a longer line is dropped; in a
// response file it comes as the next line.
constexpr int line_read_size = 130;

bool port_is_open = false;

void copy_text(char* to, std::size_t size, const char* from) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// Every command line ends with "\n"; the buffers leave room for it after 129 characters.
void ensure_line_end(char* line) {
    const std::size_t n = std::strlen(line);
    if (n == 0 || line[n - 1] != '\n') std::strcat(line, "\n");
}

bool refused_windows() {
    const int version = isdoswin() & 0xFF;
    if (version == 3) {
        host::out_write(text::windows31_refusal);
        return true;
    }
    if (version == 4) {
        host::out_write(text::windows95_refusal);
        return true;
    }
    return false;
}

bool port_open() {
    if (Build->open_port != nullptr && !Build->open_port()) return false;
    port_is_open = true;
    // Closed on every way out through exit_program; a fatal signal instead has the line put its
    // settings back itself, since closing the line is not safe inside a signal handler.
    host::set_cleanup(port_close);
    return true;
}

void close_response_file() {
    if (fp != nullptr) std::fclose(fp);
    fp = nullptr;
}

// The '@' option: the check that the file exists is the open it is then read through, so that a
// named pipe's writer is never cut off by a check of its own. The name is taken whole: one longer
// than the system takes is refused, never cut to a name that could open another file.
bool open_response_file(const char* name) {
    close_response_file();  // of an earlier '@': the last one names the file
    st_f = 0;
    const std::size_t length = std::strlen(name);
    if (length >= sizeof Respons_file) {
        errno = ENAMETOOLONG;
        return false;
    }
    fp = host::file_open(name, "r");
    if (fp == nullptr) return false;
    std::memcpy(Respons_file, name, length + 1);
    st_f = 1;
    return true;
}

// One line as DOS text mode read it: CR LF arrives as LF before the limit of the read counts, so a
// line end is never split into a stray CR. At most size-1 characters; false when nothing is left.
bool read_text_line(std::FILE* f, char* buf, int size) {
    int n = 0;
    while (n < size - 1) {
        int c = std::getc(f);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::getc(f);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, f);
            }
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n > 0;
}

// Mode 0: the next line typed at the prompt. A longer line is cut at what one read takes and the
// rest of it dropped, as the PC's line input refused the keys beyond its buffer. False at the end of
// input.
bool prompt_line() {
    host::out_write("MXC>");
    if (!host::in_line_cut(cmdline, line_read_size)) return false;
    ensure_line_end(cmdline);
    return true;
}

// Mode 1: the next command argument into cmdline. False when the arguments are used up.
bool argument_line(int ac, char** av, int& next_arg) {
    while (next_arg < ac) {
        const char* a = av[next_arg++];
        if (a[0] == '-' || a[0] == '@') continue;
        copy_text(cmdline, line_read_size, a);
        ensure_line_end(cmdline);
        return true;
    }
    return false;
}

// Runs command lines until Q, a failure of an unattended run, or the end of input at the prompt.
int command_loop(int ac, char** av, int mode_sts) {
    int end = 0;
    int next_arg = 1;
    while (end == 0) {
        if (Mode == 0) {
            if (!prompt_line()) return 1;  // end of input: the run ends as with Q
        } else if (Mode == 1) {
            if (!argument_line(ac, av, next_arg)) {
                Mode = mode_sts;
                continue;
            }
        } else {
            const int r = gets_respons(cmdline);
            if (r == 1) return -1;
            if (r == 2) {
                Mode = 0;
                continue;
            }
        }
        if (blank_line(cmdline)) continue;  // an empty line is passed over
        host::term_command_mode();
        end = cmd_process(cmdline, Mode);
        host::keys_flush();
        host::delay_ms(200);
        rs_throw();
    }
    return end;
}

// The start-up steps up to the connect sequence, in the program's order. False: end with status 1.
bool start_up(int ac, char** av) {
    bUSMODE = Build->is_usmode != nullptr ? Build->is_usmode() : 0;
    if (Build->options_before_open) {
        Bps = 9600;
        if (refused_windows()) return false;
        if (ck_option(ac, av) != 0) return false;
        if (!port_open()) return false;
        host::set_critical_handler(handler);
        title_msg();
    } else {
        if (refused_windows()) return false;
        if (!port_open()) return false;
        host::set_critical_handler(handler);
        title_msg();
        if (ck_option(ac, av) != 0) return false;
    }
    return true;
}

}  // namespace

int program_main(const BuildTable& build, const ProgramUsage& usage, int ac, char** av) {
    host::apply_locale_encoding();
    if (usage_answered(usage, ac, av)) return host::status_after_output(usage.name, 0);
    host::signals_install();
    host::exit_program(host::status_after_output(usage.name, run_program(build, ac, av)));
}

int run_program(const BuildTable& build, int ac, char** av) {
    Build = &build;
    if (!start_up(ac, av)) {
        port_close();
        return 1;
    }
    const std::uint16_t r = remote_on(0);
    if (run_watcher != nullptr) run_watcher->connected(r);
    if (r != 0) {
        port_close();
        return_code(r);
        return 1;
    }
    host::out_printf("SYSTEM ROM ver%s\n", sysrom_ver);
    host::ignore_interrupt();
    const int mode_sts = Mode;
    if (get_cmds(ac, av) > 0) Mode = 1;
    if (Mode == 0) disp_cmds();
    const int end = command_loop(ac, av, mode_sts);
    port_close();
    return end == 1 ? 0 : 1;
}

int ck_option(int ac, char** av) {
    if (Build->port_option != nullptr) *Build->port_option = 0;
    for (int i = 1; i < ac; ++i) {
        const char* a = av[i];
        if (a[0] == '@') {
            if (!open_response_file(a + 1)) {
                error_msg(in_language(text::no_response_file));
                return 1;
            }
            Mode = 2;
        } else if (a[0] == '-') {
            const char letter = a[1];
            if (letter == 'P' || letter == 'p') {
                if (Build->port_option != nullptr) *Build->port_option = 1;
            } else if ((letter == 'S' || letter == 's') && Build->change_baud(a + 2) != 0) {
                error_msg(in_language(text::baud_rate_refused));
                return 1;
            }
        }
    }
    return 0;
}

std::uint16_t baud_value(const char* str) {
    // strtoll saturates at a wider range; clamping it gives what a 32-bit strtol gives.
    const long long value = std::clamp<long long>(std::strtoll(str, nullptr, 10), INT32_MIN, INT32_MAX);
    return static_cast<std::uint16_t>(value);
}

int change_baud_bps(const char* str) {
    Bps = baud_value(str);
    return (Bps == 4800 || Bps == 9600 || Bps == 19200 || Bps == 38400) ? 0 : 1;
}

int get_cmds(int ac, char** av) {
    int count = 0;
    for (int i = 1; i < ac; ++i) {
        if (av[i][0] != '-' && av[i][0] != '@') ++count;
    }
    return count;
}

int gets_respons(char* str) {
    if (st_f == 0) {
        st_f = 1;
        fp = host::file_open(Respons_file, "r");
        if (fp == nullptr) return 1;
    }
    if (fp == nullptr) return 2;
    char line[line_read_size + 1];
    while (read_text_line(fp, line, line_read_size)) {
        const char* p = std::strpbrk(line, "\n;ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        if (p == nullptr || *p == '\n' || *p == ';') continue;  // no command on this line
        char* comment = std::strchr(line, ';');
        if (comment != nullptr) *comment = '\0';
        ensure_line_end(line);
        std::strcpy(str, line);
        return 0;
    }
    const bool failed = std::ferror(fp) != 0;
    if (failed) host::file_failed(errno, host::FileOp::read);
    close_response_file();
    return failed ? 1 : 2;  // a file that cannot be read to its end fails the run
}

void port_close() {
    if (!port_is_open) return;
    port_is_open = false;
    if (Build->close_port != nullptr) Build->close_port();
}

void shell_reset() {
    close_response_file();
    st_f = 0;
    Mode = 0;
    Bps = 9600;
    cmdline[0] = '\0';
    Respons_file[0] = '\0';
    port_is_open = false;
    Build = nullptr;
    for (auto& field : param_str) field[0] = '\0';
    msgs_reset();
}
