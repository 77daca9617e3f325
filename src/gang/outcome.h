// How a unit's run ended, what a command's result code says in words, and the program's exit
// status from all the units' ends.
//
// A unit's result: passed (every command of the job succeeded), failed (its device or its data: a
// status the unit reported, a refusal, a file that did not load; also a parameter that only the
// unit's state shows wrong), unreachable (the line did not open, or the unit did not answer or
// stopped answering), busy (its line is in use by another program), cancelled (Ctrl-C or SIGTERM).
//
// Exit status, the highest that applies: 0 every unit passed, 1 failed, 2 unreachable, 3 busy,
// 4 cancelled; 64 a bad job, option, units file or file to load, found before any unit starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gang {

enum class UnitResult { passed, failed, unreachable, busy, cancelled };

// "passed", "failed", "unreachable", "busy", "cancelled": the words of the report and the events.
const char* result_word(UnitResult result);

// The result of a unit whose command ended with `code` (a result code of mx40c/results.h that did
// not succeed): unreachable for a send or reply failure (0x1000, 0x2000), else failed.
UnitResult result_of_code(std::uint16_t code);

// True when `code` lets the unattended run go on (0 and the quiet end 0xFD).
bool code_succeeded(std::uint16_t code);

// The English text the controllers show for `code`, without "ERROR: "/"WARNING: " and without line
// ends or trailing blanks: "Communication Error.", "return of Marvix is 41", "verify error", "OK".
// The quiet end is "OK" too (its command printed its own outcome).
std::string code_text(std::uint16_t code);

constexpr int exit_bad_job = 64;

// The exit status of a run whose units ended so (every round of every unit).
int exit_status(const std::vector<UnitResult>& results);

}  // namespace gang
