// The job: the command lines every unit runs, checked before any unit starts.
//
// The lines are the commands given after "--" and then the lines of the response file @JOB, read by
// the controllers' own rules (mx40c/shell.h: ';' comments, lines without a command passed over); a
// Q ends the job as it ends an unattended run, and one is added when the job has none. Each line is
// looked up in the controllers' own command table (mx40c/command_table.h) for the program the units
// run as, so a letter that names no command there (M for the PC-9801 program) is refused.
//
// Refused, each with one line that names the command: a letter that names no command; a line longer
// than a command line holds (129 characters); a command after Q (it would never run); ! and K, which
// wait for an operator; a save, which would have every unit write the one file; a load whose format
// letter, parameter count, file name or offset its command would refuse, whose file cannot be opened
// or is not a regular file (every unit reads it), or, for a binary load, is empty or not longer than
// its offset. Every file loaded is read whole here: its CRC-32 and size go to the events and the
// report, and its line count (as the load counts them) is the total of the progress.
//
// Parameters that only the unit's state can judge (an address beyond the selected device's end, a
// command before any device is selected) are left to the units, which report them as the
// controllers do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gang/crc32.h"
#include "mx40c/transfer_form.h"

namespace gang {

struct JobLoad {
    TransferForm form = TransferForm::binary;
    std::string file;  // as typed
    std::uint32_t offset = 0;
    FileSum sum;
    std::string image;        // the file's content
    std::uint64_t total = 0;  // what the load's progress counts to: bytes, or lines of a text file
};

struct JobCommand {
    std::string text;     // as typed, without its line end
    std::string letters;  // the command table's letters of its entry ("LB" counts as "L")
    std::optional<JobLoad> load;
};

struct Job {
    std::vector<JobCommand> commands;  // ends with Q
};

// Reads and checks the job of `commands` and `job_file` (empty: none) for the PC-9801 program when
// `nec`, else the IBM PC program. False with *error, one line naming what is wrong.
bool check_job(const std::vector<std::string>& commands, const std::string& job_file, bool nec, Job* job,
               std::string* error);

}  // namespace gang
