// The dispatcher and the parameter splitter. Which commands there are is the command table
// (command_table.h).
#include "mx40c/cmdproc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/clock.h"
#include "line/line.h"
#include "mx40c/build.h"
#include "mx40c/command_table.h"
#include "mx40c/connect.h"
#include "mx40c/msgs.h"
#include "mx40c/results.h"
#include "mx40c/run_watch.h"
#include "mx40c/serial.h"

char param_str[4][80];

namespace {

// Blanks, tabs, line ends, Escape and the other control characters come before the command letter.
const char* skip_controls(const char* p) {
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20) ++p;
    return p;
}

// RTS up, a moment for the unit, and nothing left over from before.
void prepare_link() {
    rs_rts(1);
    host::delay_ms(100);
    rs_throw();
}

// The handler of the command that `line` (at its command letter) selects, with what the table says
// it is handed; a line that selects none is a command error.
std::uint16_t run_command(const Command* command, const char* line) {
    if (command == nullptr) return result::command_error;
    const char* text = command->hands == Hands::nothing ? "" : line + std::strlen(command->letters);
    return command->run(*command, text);
}

// Runs a command that uses the link. From the first request to the result the unit may be at work
// on an operation or inside a stream, and a program ended by a signal meanwhile leaves it so: on a
// line that passes no hang-up (a relay such as socat or ser2net) the next controller's requests
// would reach it as data. So for that while a fatal signal sends the cancel on its way out.
std::uint16_t link_command_with_cancel_on_signal(const Command* command, const char* line) {
    host::set_byte_on_signal(escape_byte);
    std::uint16_t r = result::ok;
    if (Build->reconnect_before_link) r = remote_on(1);
    if (r == result::ok) r = run_command(command, line);
    host::set_byte_on_signal(-1);
    return r;
}

int shown_result(std::uint16_t ret, int mode) {
    if (run_watcher != nullptr) run_watcher->command_ends(ret);
    return_code(ret);
    if (ret == result::quiet_end) ret = result::ok;
    return (ret != 0 && mode != 0) ? -1 : 0;
}

// Whether the first word of each field was cut by store_field (param_cut), and the blanks before it
// in the text typed (param_blanks).
bool Param_word_cut[4] = {};
std::size_t Param_blanks[4] = {};
std::size_t Param_word_size[4] = {};  // the first word's whole length as typed (param_word_size)

std::size_t leading_blanks(const char* begin, const char* end) {
    std::size_t n = 0;
    while (begin + n < end && begin[n] == ' ') ++n;
    return n;
}

// Copies at most 79 characters of [begin, end) into a field; true when a word went on past them.
bool store_field(char* field, const char* begin, const char* end) {
    std::size_t n = static_cast<std::size_t>(end - begin);
    const bool cut = n > 79 && begin[79] != ' ';
    if (n > 79) n = 79;
    std::memcpy(field, begin, n);
    field[n] = '\0';
    return cut;
}

// Leading blanks off, then only the first word; true when that word runs to the field's end.
bool clean_field(char* field) {
    space_cut(field, field);
    char* blank = std::strchr(field, ' ');
    if (blank == nullptr) return true;
    *blank = '\0';
    return false;
}

}  // namespace

bool blank_line(const char* str) {
    return *skip_controls(str) == '\0';
}

int cmd_process(const char* cmdp, int mode) {
    const char* line = skip_controls(cmdp);
    if (*line == '\0') return 0;
    const Command* command = find_command(line);
    const Dispatch dispatch = command != nullptr ? command->dispatch : Dispatch::link;
    if (dispatch != Dispatch::quit && run_watcher != nullptr) run_watcher->command_begins(line);
    switch (dispatch) {
        case Dispatch::quit:
            return 1;
        case Dispatch::unshown:
            run_command(command, line);
            if (run_watcher != nullptr) run_watcher->command_ends(result::ok);
            return 0;
        case Dispatch::system:
            return shown_result(run_command(command, line), mode);
        case Dispatch::link:
            break;
    }
    prepare_link();
    return shown_result(link_command_with_cancel_on_signal(command, line), mode);
}

int param_ck(const char* cmdp) {
    for (auto& field : param_str) field[0] = '\0';
    for (std::size_t& blanks : Param_blanks) blanks = 0;
    for (std::size_t& size : Param_word_size) size = 0;
    bool cut[4] = {};
    int count = 0;
    if (*cmdp != '\n') {
        const char* start = cmdp;
        for (const char* p = cmdp; *p != '\0'; ++p) {
            if (*p != ',' && *p != '\n') continue;
            if (count < 4) {
                cut[count] = store_field(param_str[count], start, p);
                Param_blanks[count] = leading_blanks(start, p);
                const char* word = start + Param_blanks[count];
                Param_word_size[count] = static_cast<std::size_t>(std::find(word, p, ' ') - word);
            }
            ++count;
            start = p + 1;
        }
    }
    for (int i = 0; i < 4; ++i) Param_word_cut[i] = clean_field(param_str[i]) && cut[i];
    return count;
}

bool param_cut(int field) {
    return field >= 0 && field < 4 && Param_word_cut[field];
}

std::size_t param_blanks(int field) {
    return field >= 0 && field < 4 ? Param_blanks[field] : 0;
}

std::size_t param_word_size(int field) {
    return field >= 0 && field < 4 ? Param_word_size[field] : 0;
}

char* space_cut(char* str, char* str2) {
    char* p = str;
    while (*p == ' ') ++p;
    if (str2 != nullptr) std::memmove(str2, p, std::strlen(p) + 1);
    return p;
}
