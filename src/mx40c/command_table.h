// The command table: every command the operator can type, with the letters that select it, its
// handler, and how the dispatcher (cmdproc.h) runs it. The dispatcher takes the first entry whose
// letters begin the command line, in either case, so BS and BT stand before B; a line that no entry
// takes is a command error, after the link has been prepared as for a command that uses it.
//
// A new command is its handler, in its module, and one entry in command_table.cpp, and more beside
// (the usage texts, the ? list, the manual pages, docs/commands.md): docs/hacking.md has the recipe.
#pragma once

#include <cstdint>
#include <span>

#include "mx40c/build.h"

// How the dispatcher runs a command and what it does with the result.
enum class Dispatch {
    link,     // the command uses the unit: the link is prepared first; the result is shown
    system,   // the link is left alone; the result is shown
    unshown,  // the link is left alone; nothing is shown and the loop goes on
    quit,     // nothing is run; the loop ends
};

// What the handler is handed.
enum class Hands {
    nothing,          // the rest of the line is ignored
    text,             // the text after the letters, line end included
    letter_and_text,  // the same, and the command letter in upper case
};

struct Command;
// Runs the handler of `command` with the text the dispatcher hands it ("" when it hands nothing) and
// returns its result code.
using CommandRun = std::uint16_t (*)(const Command& command, const char* text);

struct Command {
    const char* letters;  // in upper case; the line may have them in either case
    const char* handler;  // the handler's name
    Dispatch dispatch;
    Hands hands;
    CommandRun run;  // nullptr where nothing is run (Q)
    // A command only of the programs whose table has this flag (M: move_command); nullptr: of both.
    bool BuildTable::*only_where = nullptr;
};

// The table the dispatcher looks in: the handlers as the programs link them, unless a test has put
// another in an entry's place.
extern const std::span<Command> command_table;
// Puts every entry of command_table back as the programs link it (for tests).
void commands_reset();
// The entry whose letters are exactly `letters`, for a test that puts a handler of its own in its
// place; the table has it.
Command& command_entry(const char* letters);

// The entry that `line` (at its command letter) selects in the running program; nullptr for none.
const Command* find_command(const char* line);
