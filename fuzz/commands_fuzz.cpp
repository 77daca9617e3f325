// One command line through the dispatcher and its handler, against a unit whose output is the rest
// of the input: the parameters of every device, buffer and system command, the questions, and what
// each handler makes of the unit's replies and dumps.
//
// The input: one byte of settings (bit 0: from a response file, else typed at the prompt; bit 1: the
// operator answers every question yes, else no), the command line up to its first LF (cut to 129
// characters as the shell cuts it), then the unit's output cut into pieces as unit_line.h says. The
// first piece comes while the dispatcher readies the line, which throws it away. The file commands
// answer a command error here (they read and write files named by the input), and a line for the
// MS-DOS shell is passed over.
//
// Beyond "no crash": the dispatcher gives 0, 1 only for Q, -1 only outside the prompt; the device
// flag stays 0 or 1, the version text terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"
#include "mx40c/cmdproc.h"
#include "mx40c/command_table.h"
#include "mx40c/comunic.h"
#include "mx40c/results.h"
#include "mx40c/shell.h"
#include "support/host_doubles.h"
#include "unit_line.h"

namespace {

using fuzz::require;

std::uint16_t no_file_command(const Command&, const char*) {
    return result::command_error;
}

// The first character that is not a blank or control character, as the dispatcher finds it.
char command_letter(const char* line) {
    while (*line != '\0' && static_cast<unsigned char>(*line) <= 0x20) ++line;
    return *line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int mode = (data[0] & 1) != 0 ? 2 : 0;
    const bool yes = (data[0] & 2) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t line_end = rest.find('\n');
    const std::string_view typed = rest.substr(0, line_end);
    const std::size_t unit_from = line_end == std::string_view::npos ? rest.size() : line_end + 1;

    std::string line(typed.substr(0, 129));
    line += '\n';
    const char letter = command_letter(line.c_str());
    if (letter == '!') return 0;

    testing_host::HostDoubles host;
    for (int i = 0; i < 8; ++i) host.console.add_line(yes ? "y" : "n");
    shell_reset();
    Build = &ibm_build;
    link_state_reset();
    Mode = mode;
    commands_reset();
    command_entry("L").run = no_file_command;
    command_entry("S").run = no_file_command;
    require(fuzz::install_unit_line(host, data + 1 + unit_from, size - 1 - unit_from), "the line opens");

    std::memcpy(cmdline, line.c_str(), line.size() + 1);
    const int r = cmd_process(cmdline, mode);
    require(r == 0 || r == 1 || r == -1, "the dispatcher gives 0, 1 or -1");
    require(r != 1 || letter == 'Q' || letter == 'q', "only Q ends the run");
    require(r != -1 || mode != 0, "at the prompt a failed command goes on");
    require(dcode_f == 0 || dcode_f == 1, "the device flag is 0 or 1");
    require(std::memchr(sysrom_ver, '\0', sizeof sysrom_ver) != nullptr, "the version text is terminated");

    int14_reset();
    commands_reset();
    shell_reset();
    return 0;
}
