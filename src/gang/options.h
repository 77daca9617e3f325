// mx40gang's command line:
//
//   mx40gang [OPTIONS] UNIT... -- COMMAND...
//   mx40gang [OPTIONS] --units FILE @JOB
//
// Units come from the arguments before "--" and from --units files (units.h), in that order; the job
// is the commands after "--" and then the lines of the response file @JOB, in the controllers' own
// syntax, the order an unattended run takes them in. At least one unit and one command (or @JOB).
// Options stand before "--"; a value follows its option as the next argument or after '=' (-S takes
// it joined too, -S38400, as the controllers do).
//
//   --nec                        run every unit as mxc_nec runs
//   -S RATE                      the line rate: 4800, 9600, 19200 or 38400
//   --units FILE                 units, one a line
//   --logs DIR                   the run folder (default: a new folder named by the start time)
//   --trace                      each unit's link trace beside its log
//   --json                       JSON Lines events on standard output
//   --quiet                      only the summary
//   --report FILE                the report, CSV for .csv, JSON for .json
//   --serial ADDR,SIZE,FIRST[,STEP]   a serial number at buffer address ADDR (hexadecimal) in SIZE
//                                bytes, from FIRST up by STEP (decimal, STEP 1 when not given)
//   --serial-format FORMAT       le, be, bcd, ascii-hex or ascii-dec (default le)
//   --serial-state FILE          where the next serial number is kept (needed with --serial)
//   --rounds N                   rounds of the job (default 1; 0: until stopped)
//   --every SECONDS              the next round after this pause instead of waiting for Enter
//   --help, --version, --ports   the usage, the version, the serial ports of this machine
//
// Anything else is refused with one line that names it; the program then ends with status 64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gang/serial_number.h"
#include "gang/units.h"

namespace gang {

struct SerialPlan {
    std::uint32_t address = 0;  // buffer address of the number's first byte
    unsigned size = 0;          // bytes
    std::uint64_t first = 0;
    std::uint64_t step = 1;
    SerialFormat format = SerialFormat::le;
    std::string state_file;
};

enum class ReportForm { csv, json };

struct GangOptions {
    bool help = false;
    bool version = false;
    bool ports = false;
    bool nec = false;
    std::uint16_t rate = 9600;
    std::vector<Unit> units;
    std::vector<std::string> commands;  // after "--", each one command line without its line end
    std::string job_file;               // the response file of @JOB; empty when none
    std::string logs_dir;               // empty: a new folder named by the start time
    bool trace = false;
    bool json = false;
    bool quiet = false;
    std::string report_file;  // empty: report.csv in the run folder
    ReportForm report_form = ReportForm::csv;
    std::optional<SerialPlan> serial;
    unsigned rounds = 1;  // 0: until stopped
    std::optional<double> every_seconds;
};

// Reads the arguments after the program's name. False with *error: one line, without "mx40gang: "
// or a line end, naming the argument and what is wrong. With --help, --version or --ports (the
// first of them before "--" decides) the rest is not checked.
bool parse_options(const std::vector<std::string>& args, GangOptions* options, std::string* error);

}  // namespace gang
