// mx40gang: one job on many units at once. Everything that can be wrong with the job, the options,
// the units or the files to load is found here, before any unit starts (exit status 64); then the
// run (gang_run.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gang/gang_run.h"
#include "gang/job.h"
#include "gang/options.h"
#include "gang/outcome.h"
#include "gang/serial_state.h"
#include "gang/unit_process.h"
#include "host/console.h"
#include "host/system.h"
#include "mx40c/usage.h"

#ifndef MX40_VERSION
#error "MX40_VERSION: the project's version, set by the build"
#endif

namespace {

const char* const gang_usage_text =
    "Usage: mx40gang [OPTIONS] UNIT... -- COMMAND...\n"
    "       mx40gang [OPTIONS] --units FILE @JOB\n"
    "Runs one job of Marvix-40 commands on many units at once, each as mxc_ibm runs an\n"
    "unattended run, with a live view, JSON events, a report and serial numbers.\n"
    "\n"
    "  UNIT                 a COM setting as MXC_COM1 takes it (/dev/ttyUSB0, PATH?pace,\n"
    "                       rfc2217://HOST:PORT, tcp://HOST:PORT, sim[:OPTIONS]),\n"
    "                       optionally LABEL=SETTING\n"
    "  --units FILE         units, one a line, # comments\n"
    "  -- COMMAND...        the job: commands as mxc_ibm takes them (T27 LBrom.bin W0,FFFF)\n"
    "  @JOB                 the job from a response file\n"
    "  --nec                run the units as mxc_nec does\n"
    "  -S RATE              line rate: 4800, 9600 (the default), 19200 or 38400\n"
    "  --logs DIR           the run folder (default: a new folder named by the start time)\n"
    "  --trace              a link trace of each unit beside its log\n"
    "  --json               JSON Lines events on standard output\n"
    "  --quiet              only the summary\n"
    "  --report FILE        the report: CSV, or JSON for a name ending in .json\n"
    "                       (default: report.csv in the run folder)\n"
    "  --serial ADDR,SIZE,FIRST[,STEP]\n"
    "                       a serial number in each unit's image at buffer address ADDR\n"
    "                       (hexadecimal), SIZE bytes, from FIRST up by STEP (decimal)\n"
    "  --serial-format F    le (the default), be, bcd, ascii-hex or ascii-dec\n"
    "  --serial-state FILE  where the next serial number is kept (needed with --serial)\n"
    "  --rounds N           rounds of the job (default 1; 0: until stopped)\n"
    "  --every SECONDS      the next round after this pause instead of waiting for Enter\n"
    "  --ports              list the serial ports of this machine, one a line\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 every unit passed; 1 a unit failed in its device or its data; 2 a unit\n"
    "could not be reached or stopped answering; 3 a unit was busy; 4 cancelled; 64 a bad\n"
    "job, option, units file or file to load (nothing was sent). The highest that applies.\n"
    "The manual: man mx40gang; the guide: docs/production.md.\n";

int refuse(const std::string& why) {
    std::fprintf(stderr, "mx40gang: %s\n", why.c_str());
    return gang::exit_bad_job;
}

// A name for the unit's files: its label with anything but letters, digits, '-', '_' and '.' made
// '_', and "-2", "-3" after one that another unit's already has.
std::vector<std::string> unit_stems(const std::vector<gang::Unit>& units) {
    std::vector<std::string> stems;
    std::set<std::string> taken;
    for (const gang::Unit& unit : units) {
        std::string stem = unit.label.substr(0, 80);
        for (char& c : stem)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
        if (stem.empty() || stem[0] == '.') stem = "_" + stem;
        std::string name = stem;
        for (int n = 2; taken.count(name) != 0 || name == "job" || name == "report"; ++n)
            name = stem + "-" + std::to_string(n);
        taken.insert(name);
        stems.push_back(name);
    }
    return stems;
}

// The run folder: --logs DIR (made with its parents when missing), or a new one in the current
// folder named by the start time.
bool make_run_folder(const std::string& asked, std::string* dir, std::string* error) {
    std::error_code ec;
    if (!asked.empty()) {
        std::filesystem::create_directories(asked, ec);
        if (ec || !std::filesystem::is_directory(asked)) {
            *error = "--logs " + asked + ": cannot make the folder: " + (ec ? ec.message() : "not a folder");
            return false;
        }
        *dir = asked;
        return true;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "mx40gang-%Y%m%d-%H%M%S", &local);
    for (int n = 1; n < 100; ++n) {
        const std::string candidate = n == 1 ? name : std::string(name) + "-" + std::to_string(n);
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            *dir = candidate;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *error = std::string(name) + ": cannot make the run folder: " + std::strerror(errno);
    return false;
}

// The job as the workers' response file: its lines as checked, Q last.
std::string job_text(const gang::Job& job) {
    std::string text;
    for (const gang::JobCommand& c : job.commands) text += c.text + "\n";
    return text;
}

// The first number of the run: the state file's, but never below FIRST. Every number the run can
// take must fit (with --rounds 0 the first round's; later rounds are checked as they come).
bool first_serial(const gang::GangOptions& options, std::uint64_t* next, std::string* error) {
    const gang::SerialPlan& plan = *options.serial;
    std::optional<std::uint64_t> kept;
    if (!gang::read_serial_state(plan.state_file, &kept, error)) {
        *error = "--serial-state " + *error;
        return false;
    }
    *next = kept && *kept > plan.first ? *kept : plan.first;
    const unsigned rounds = options.rounds == 0 ? 1 : options.rounds;
    const std::uint64_t last = *next + plan.step * (options.units.size() * rounds - 1);
    std::vector<std::uint8_t> bytes;
    if (!gang::serial_bytes(last, plan.size, plan.format, &bytes, error)) {
        *error = "--serial: the numbers up to " + std::to_string(last) + " this run may give: " + *error;
        return false;
    }
    return true;
}

// Every load of the job takes the number at its address: a binary image must hold it.
bool serial_fits_images(const gang::GangOptions& options, const gang::Job& job, std::uint64_t number,
                        std::string* error) {
    const gang::SerialPlan& plan = *options.serial;
    std::vector<std::uint8_t> bytes;
    if (!gang::serial_bytes(number, plan.size, plan.format, &bytes, error)) return false;
    bool any = false;
    for (const gang::JobCommand& c : job.commands) {
        if (!c.load) continue;
        any = true;
        std::string patched;
        if (!gang::patch_image(c.load->form, c.load->image, c.load->offset, plan.address, bytes, &patched,
                               error)) {
            *error = "--serial: " + c.text + ": " + *error;
            return false;
        }
    }
    if (!any) *error = "--serial: the job loads no image to put the number in";
    return any;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    gang::RunPlan plan;
    std::string error;
    if (!gang::parse_options(args, &plan.options, &error)) return refuse(error);
    if (plan.options.help) {
        std::fputs(gang_usage_text, stdout);
        return 0;
    }
    if (plan.options.version) {
        std::puts("mx40gang " MX40_VERSION);
        return 0;
    }
    if (plan.options.ports) {
        host::apply_locale_encoding();
        write_ports_listing();
        return host::status_after_output("mx40gang", 0);
    }
    if (!gang::check_job(plan.options.commands, plan.options.job_file, plan.options.nec, &plan.job, &error))
        return refuse(error);
    plan.worker = gang::worker_path(plan.options.nec);
    if (plan.worker.empty())
        return refuse(std::string("cannot find ") +
                      (plan.options.nec ? "mx40gang-unit-nec" : "mx40gang-unit-ibm") +
                      " beside mx40gang or where the package installs it");
    if (plan.options.serial) {
        std::uint64_t next = 0;
        if (!first_serial(plan.options, &next, &error)) return refuse(error);
        if (!serial_fits_images(plan.options, plan.job, next, &error)) return refuse(error);
        // The state file must take a write before any unit depends on it.
        if (!gang::write_serial_state(plan.options.serial->state_file, next, &error))
            return refuse("--serial-state " + error);
        plan.serial_next = next;
    }
    if (!make_run_folder(plan.options.logs_dir, &plan.run_dir, &error)) return refuse(error);
    plan.job_file = std::filesystem::absolute(plan.run_dir + "/job.txt").string();
    if (!gang::write_file_durably(plan.job_file, job_text(plan.job), &error)) return refuse(error);
    plan.unit_stems = unit_stems(plan.options.units);
    plan.report_path =
        plan.options.report_file.empty() ? plan.run_dir + "/report.csv" : plan.options.report_file;
    return gang::run_gang(plan);
}
