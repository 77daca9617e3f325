// The entries of the command table, in the order the dispatcher tries them.
#include "mx40c/command_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mx40c/bufcmdc.h"
#include "mx40c/daccmdc.h"
#include "mx40c/filecmdc.h"
#include "mx40c/handler_kit.h"
#include "mx40c/results.h"
#include "mx40c/syscmdc.h"

namespace {

// clang-format off
constexpr Command linked_commands[] = {
    {"!", "dos_in", Dispatch::unshown, Hands::nothing,
     [](const Command&, const char*) { dos_in(); return result::ok; }},
    {"?", "disp_cmds", Dispatch::unshown, Hands::nothing,
     [](const Command&, const char*) { disp_cmds(); return result::ok; }},
    {"Q", "none", Dispatch::quit, Hands::nothing, nullptr},
    {"K", "kcmd", Dispatch::system, Hands::text,
     [](const Command&, const char* text) { return kcmd(text); }},
    {"Z", "zcmd", Dispatch::system, Hands::nothing,
     [](const Command&, const char*) { return zcmd(); }},
    {"BS", "bs_cmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return bs_cmd(text); }},
    {"BT", "bt_cmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return bt_cmd(text); }},
    {"B", "bcmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return bcmd(text); }},
    {"C", "ccmd", Dispatch::link, Hands::nothing,
     [](const Command&, const char*) { return ccmd(); }},
    {"D", "dcmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return dcmd(text); }},
    {"E", "ecmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return ecmd(text); }},
    // The format letter after L and S is read by the handler.
    {"L", "load_cmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return load_cmd(text); }},
    {"M", "mcmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return mcmd(text); }, &BuildTable::move_command},
    {"P", "dac_cmd", Dispatch::link, Hands::letter_and_text,
     [](const Command& c, const char* text) { return dac_cmd(text, c.letters[0]); }},
    {"R", "dac_cmd", Dispatch::link, Hands::letter_and_text,
     [](const Command& c, const char* text) { return dac_cmd(text, c.letters[0]); }},
    {"V", "dac_cmd", Dispatch::link, Hands::letter_and_text,
     [](const Command& c, const char* text) { return dac_cmd(text, c.letters[0]); }},
    {"W", "dac_cmd", Dispatch::link, Hands::letter_and_text,
     [](const Command& c, const char* text) { return dac_cmd(text, c.letters[0]); }},
    {"S", "save_cmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return save_cmd(text); }},
    {"T", "tcmd", Dispatch::link, Hands::text,
     [](const Command&, const char* text) { return tcmd(text); }},
};
// clang-format on

auto running_commands = std::to_array(linked_commands);

// True when the line begins with the letters, in either case.
bool begins_with(const char* line, const char* letters) {
    // Only the line's character is raised to upper case, so a table entry has to be written in
    // capitals to match. A line shorter than the letters fails at its terminating NUL, before
    // anything past it is read.
    for (; *letters != '\0'; ++letters, ++line)
        if (upper(*line) != *letters) return false;
    return true;
}

}  // namespace

// A writable view of the working copy; `linked_commands` is constant and keeps the entries that
// commands_reset puts back.
const std::span<Command> command_table{running_commands};

void commands_reset() {
    // The entries are overwritten in place, so a reference or pointer obtained earlier stays valid
    // but then shows the restored entry.
    std::ranges::copy(linked_commands, command_table.begin());
}

// The letters must be exactly those of an entry, capitals included, since the search result is
// dereferenced unchecked. The whole string is compared: "B" gives the entry B, not BS. Changes
// through the reference are seen by the next find_command.
Command& command_entry(const char* letters) {
    return *std::ranges::find_if(
        command_table, [letters](const Command& c) { return std::strcmp(c.letters, letters) == 0; });
}

const Command* find_command(const char* line) {
    // The first match wins, so longer letters must stand before their own prefix: "BS0" stops at
    // BS, while "B0" fails BS and BT and reaches B. With B first, BS and BT could not be reached.
    for (const Command& command : command_table) {
        if (!begins_with(line, command.letters)) continue;
        // The flag is read from the current `Build` at each lookup. An entry switched off is
        // passed over and the search goes on; for M no later entry matches, so the line selects
        // nothing.
        if (command.only_where != nullptr && !(Build->*command.only_where)) continue;
        return &command;
    }
    // cmd_process treats this as a link command: the link is still prepared before run_command
    // answers `command_error`.
    return nullptr;
}
