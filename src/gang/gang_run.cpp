// A gang run (the contract is in gang_run.h): the rounds, the units' workers and their events, and
// what the run tells of them.
#include "gang/gang_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "gang/json.h"
#include "gang/outcome.h"
#include "gang/report.h"
#include "gang/serial_number.h"
#include "gang/serial_state.h"
#include "gang/unit_process.h"
#include "gang/view.h"
#include "gang/worker_events.h"

namespace gang {
namespace {

using Clock = std::chrono::steady_clock;

// Where the run is told. view redraws a table on stdout, plain writes a line there as each command
// and unit ends, json writes one event per line, and quiet leaves stdout to the round summaries.
// json and quiet also name on stderr the units that did not pass. start_telling chooses once,
// before anything is told.
enum class Telling { view, plain, json, quiet };

// One unit's run of the current round.
struct UnitRun {
    WorkerProcess process;
    std::string pending;  // received, not yet a whole line
    // events_done and reaped can come in either order, because the end of the pipe and the exit of
    // the child are noticed separately. finish_unit waits for both, so that the last events are
    // read and wait_status is set before the result is settled.
    bool events_done = false;
    bool reaped = false;
    bool finished = false;
    int wait_status = 0;
    std::size_t next_command = 0;  // the job's command that the next "begin" is
    std::size_t command = 0;       // the job's command running or last run
    bool command_running = false;
    Clock::time_point started{}, command_started{}, last_progress_told{};
    std::string open_text;  // why the line did not open
    // settle_result weighs these before the exit status: a failed open first, then a failed
    // connect or command.
    bool open_failed = false, busy = false, connect_failed = false, command_failed = false;
    bool loaded_serial = false;  // the load of the patched image succeeded
    std::uint16_t code = 0;
    UnitRow row;
    ReportRow report;
    std::vector<std::string> aliases;  // NAME=PATH of the patched images
};

// The run's state, for the loop and the signal handlers.
const RunPlan* Plan = nullptr;
Telling Mode = Telling::plain;
// RoundWait hands the kernel pointers to these elements, so the vector must not grow or be
// reassigned while run_round_loop runs.
std::vector<UnitRun> Units;
// Rows and Results keep the earlier rounds, while Units is replaced for each one. Rows follows the
// units' order, Results the order in which they finished.
std::vector<ReportRow> Rows;
std::vector<UnitResult> Results;
unsigned Round = 0;
// Counted over all rounds. Yield_done takes in every finished unit, the unreachable and cancelled
// ones too.
unsigned Yield_passed = 0, Yield_done = 0;
bool Cancelled = false;       // during a round: the units are being cancelled
bool Stop_requested = false;  // a signal came: no further round
int Signal_pipe[2] = {-1, -1};
bool Child_signalled = false;  // a SIGCHLD came since the workers were last waited for
// Set in the signal handler, hence the type; draw_view clears it.
volatile sig_atomic_t Resized = 0;
bool Stdout_gone = false;
unsigned View_width = 80;
// How many lines the cursor stands below the top of the view. draw_view moves up by this many, so
// whatever else is printed under the view has to be added here.
std::size_t Drawn_lines = 0;
Clock::time_point Last_draw{};
WallTime Job_started{};

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    // A write may take only part of the text; the loop goes on from where it stopped.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // SIGPIPE is ignored, so a closed pipe shows up here as a failed write instead of
            // ending the process.
            if (fd == 1) Stdout_gone = true;  // a reader that has gone: the units go on, the report too
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void out(const std::string& text) {
    if (!Stdout_gone) write_all(1, text);
}

void err(const std::string& text) {
    write_all(2, text);
}

// Does only what is allowed in a signal handler: sets a flag and writes the signal's number to the
// pipe, which wakes the loop. take_signals does the rest outside the handler. errno is put back
// because the write may change it under the code that was interrupted.
void on_signal(int sig) {
    const int saved = errno;
    if (sig == SIGWINCH) Resized = 1;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(Signal_pipe[1], &byte, 1);
    errno = saved;
}

void install_signals() {
    // Non-blocking at both ends: a full pipe drops the byte instead of hanging the handler, and
    // take_signals can read until nothing is left. Without a pipe both ends are -1, which
    // run_round_loop checks for.
    if (::pipe2(Signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) Signal_pipe[0] = Signal_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

unsigned terminal_width() {
    winsize size{};
    // When stdout is no terminal, or reports fewer than 20 columns, the width is taken as 80.
    if (::ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// The command that `command` points at, held to the last one if the worker reports more beginnings
// than the job has commands. The job must have at least one command, or the subtraction wraps
// around.
const JobCommand& job_command(const UnitRun& u) {
    return Plan->job.commands[std::min(u.command, Plan->job.commands.size() - 1)];
}

std::string label_of(const UnitRun& u) {
    return u.report.label;
}

std::string hex_text(unsigned value, int digits) {
    // Pads with zeros to at least `digits`: 0x1F with 4 digits gives "001F". A longer value is not
    // cut.
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// ---- JSON events ----

void event(const char* name, const JsonObject& members) {
    // Writes in json mode only, so callers need no check of their own.
    if (Mode == Telling::json) out(event_line(name, std::chrono::system_clock::now(), members));
}

JsonObject unit_members(const UnitRun& u) {
    JsonObject o;
    o.text("unit", label_of(u)).number("round", Round);
    return o;
}

std::string files_json(const std::vector<LoadedFile>& files) {
    JsonArray list;
    for (const LoadedFile& f : files)
        list.add(JsonObject()
                     .text("file", f.name)
                     .text("crc32", hex_text(f.crc32, 8))
                     .number("size", static_cast<std::int64_t>(f.size))
                     .str());
    return list.str();
}

// The images as the job names them, with their own sums. With serial numbers each unit loads
// patched copies instead, and patch_images lists those.
std::vector<LoadedFile> job_files() {
    std::vector<LoadedFile> files;
    for (const JobCommand& c : Plan->job.commands)
        if (c.load) files.push_back({c.load->file, c.load->sum.crc32, c.load->sum.size});
    return files;
}

void tell_job_begin() {
    JsonArray units;
    for (const Unit& unit : Plan->options.units)
        units.add(JsonObject().text("label", unit.label).text("setting", unit.setting).str());
    JsonArray job;
    for (const JobCommand& c : Plan->job.commands) job.add(json_string(c.text));
    event("job_begin", JsonObject()
                           .raw("units", units.str())
                           .raw("job", job.str())
                           .raw("files", files_json(job_files()))
                           .number("rounds", Plan->options.rounds)
                           .text("run_folder", Plan->run_dir)
                           .text("report", Plan->report_path));
    // Counts Units, which therefore has to be filled before the job's beginning is told.
    if (Mode == Telling::plain)
        out("mx40gang: " + count_of(static_cast<unsigned>(Units.size()), "unit") + ", run folder " +
            Plan->run_dir + "\n");
}

// ---- the live view ----

ViewTotals totals() {
    ViewTotals t;
    t.units = static_cast<unsigned>(Units.size());
    t.round = Round;
    t.rounds = Plan->options.rounds;
    for (const UnitRun& u : Units) {
        // A unit that is not finished has no settled result yet, so it counts as running whatever
        // its report holds.
        if (!u.finished) {
            ++t.running;
            continue;
        }
        switch (u.report.result) {
            case UnitResult::passed:
                ++t.passed;
                break;
            case UnitResult::failed:
                ++t.failed;
                break;
            case UnitResult::unreachable:
                ++t.unreachable;
                break;
            case UnitResult::busy:
                ++t.busy;
                break;
            case UnitResult::cancelled:
                ++t.cancelled;
                break;
        }
    }
    t.yield_passed = Yield_passed;
    t.yield_done = Yield_done;
    return t;
}

// Redraws the table over the previous one. Unless `now` is set, calls within 100 ms of the last
// drawing do nothing, so the loop may call this at every wake-up.
void draw_view(bool now) {
    if (Mode != Telling::view || Stdout_gone) return;
    const Clock::time_point at = Clock::now();
    if (!now && at - Last_draw < std::chrono::milliseconds(100)) return;
    Last_draw = at;
    std::string screen;
    if (Resized) {
        // Cleared before the width is read: a resize that arrives in between sets it again and is
        // picked up by the next drawing.
        Resized = 0;
        View_width = terminal_width();
        screen += "\033[H\033[2J";  // the rows the old width wrapped cannot be counted: start afresh
        Drawn_lines = 0;
    }
    std::vector<UnitRow> rows;
    for (UnitRun& u : Units) {
        // The seconds of a running command are worked out at drawing time, so they advance even
        // when the worker sends nothing.
        if (u.command_running) u.row.seconds = std::chrono::duration<double>(at - u.command_started).count();
        rows.push_back(u.row);
    }
    const std::vector<std::string> lines = render_view(rows, totals(), View_width);
    // Back to the first line of the old view; each line is then erased before it is rewritten, so
    // no tail of a longer old line remains.
    if (Drawn_lines > 0) screen += "\r\033[" + std::to_string(Drawn_lines) + "A";
    for (const std::string& line : lines) screen += "\033[2K" + line + "\n";
    Drawn_lines = lines.size();
    out(screen);
}

// ---- a unit's events ----

void tell_unit_begin(const UnitRun& u) {
    JsonObject o = unit_members(u);
    o.text("setting", u.report.setting);
    if (u.report.serial)
        o.number("serial", static_cast<std::int64_t>(*u.report.serial));
    else
        o.null("serial");
    event("unit_begin", o);
}

void command_begins(UnitRun& u, const std::string& line) {
    // The worker's event carries no index. The commands are matched by counting, which needs one
    // "begin" for each command, in the job's order.
    u.command = u.next_command++;
    u.command_running = true;
    u.command_started = Clock::now();
    u.row.stage = UnitRow::Stage::running;
    u.row.command = job_command(u).text;
    // Clears the previous command's count and total; a command that is no load would otherwise
    // show them.
    u.row.done_count.reset();
    u.row.total.reset();
    if (job_command(u).load) {
        u.row.total = job_command(u).load->total;
        u.row.count_unit = job_command(u).load->form == TransferForm::binary ? "B" : "lines";
    }
    event("command_begin",
          unit_members(u).number("index", static_cast<std::int64_t>(u.command)).text("command", line));
}

void command_progress(UnitRun& u, const WorkerEvent& e) {
    // Progress that comes outside a command has nothing to belong to and is dropped.
    if (!u.command_running) return;
    u.row.done_count = e.count;
    u.row.count_unit = e.count_lines ? "lines" : "B";
    const Clock::time_point now = Clock::now();
    // The row is already up to date for the view; only the json events are thinned out, to one per
    // 250 ms for a unit.
    if (now - u.last_progress_told < std::chrono::milliseconds(250)) return;
    u.last_progress_told = now;
    JsonObject o = unit_members(u);
    o.text("command", job_command(u).text).text("what", e.count_lines ? "lines" : "bytes");
    o.number("count", static_cast<std::int64_t>(e.count));
    if (u.row.total)
        o.number("total", static_cast<std::int64_t>(*u.row.total));
    else
        o.null("total");
    event("progress", o);
}

// Records how a command went: its sum for the report, its failure for settle_result, and whether
// the serial number has reached the chip. Then tells it, as an event or as a plain line.
void command_ends(UnitRun& u, const WorkerEvent& e) {
    const JobCommand& c = job_command(u);
    const double seconds = std::chrono::duration<double>(Clock::now() - u.command_started).count();
    u.command_running = false;
    if (e.sum_given) u.report.sums.push_back({c.text, e.sum});
    if (!code_succeeded(e.code)) {
        u.command_failed = true;
        u.code = e.code;
        // Busy stays set once an earlier event has said so.
        u.busy = u.busy || e.busy;
    } else if (c.load && !u.aliases.empty()) {
        // Aliases exist only when the images were patched, so this load brought in data that holds
        // the serial number.
        u.loaded_serial = true;
    } else if (u.loaded_serial && (c.letters == "W" || c.letters == "P")) {
        // Only a W or P that succeeds after such a load counts as writing the number. A W before
        // the load leaves serial_written unset.
        u.report.serial_written = true;
    }
    JsonObject o = unit_members(u);
    o.number("index", static_cast<std::int64_t>(u.command)).text("command", c.text);
    o.number("code", e.code).text("text", code_text(e.code));
    if (e.sum_given)
        o.text("sum", hex_text(e.sum, 4));
    else
        o.null("sum");
    o.decimal("seconds", seconds);
    event("command_end", o);
    if (Mode == Telling::plain) {
        std::string line = label_of(u) + ": " + c.text + ": " + code_text(e.code);
        if (e.sum_given) line += ": SUM = " + hex_text(e.sum, 4) + "H";
        char took[32];
        std::snprintf(took, sizeof took, " (%.1f s)", seconds);
        out(line + took + "\n");
    }
}

// Turns one line from the worker into a change of the unit's state. Lines of an unknown kind are
// passed over.
void take_event(UnitRun& u, const std::string& line) {
    const WorkerEvent e = parse_worker_event(line);
    using K = WorkerEvent::Kind;
    switch (e.kind) {
        case K::open_ok:
        case K::unknown:
            break;
        case K::open_busy:
        case K::open_fail:
            u.open_failed = true;
            u.busy = e.kind == K::open_busy;
            u.open_text = e.text;
            break;
        case K::connect:
            // Code 0 is a connection made and needs no record.
            if (e.code != 0) {
                u.connect_failed = true;
                u.code = e.code;
                u.busy = e.busy;
            }
            break;
        case K::begin:
            command_begins(u, e.text);
            break;
        case K::progress:
            command_progress(u, e);
            break;
        case K::end:
            command_ends(u, e);
            break;
    }
}

// Takes everything the worker has sent so far, then handles the whole lines. The fd has to be
// non-blocking, or the read after the last data would hold up every other unit.
void read_events(UnitRun& u) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(u.process.events_fd, buffer, sizeof buffer);
        if (n > 0) {
            // A read can stop in the middle of a line, so the rest waits in `pending` until its
            // newline comes.
            u.pending.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Reached at the end of the pipe and on a read error alike: both mean that no more events
        // will come.
        u.events_done = true;  // the worker has ended (or closed its end)
        ::close(u.process.events_fd);
        u.process.events_fd = -1;
        break;
    }
    // Runs after the end of the pipe as well, so lines that came just before the worker ended
    // still count. Text without a newline is never handled.
    for (std::size_t end; (end = u.pending.find('\n')) != std::string::npos;) {
        const std::string line = u.pending.substr(0, end);
        u.pending.erase(0, end + 1);
        take_event(u, line);
    }
}

// ---- a unit's end ----

// What the unit's run came to, from its events and how its worker ended.
void settle_result(UnitRun& u) {
    ReportRow& r = u.report;
    const bool exited = WIFEXITED(u.wait_status);
    const int status = exited ? WEXITSTATUS(u.wait_status) : -1;
    if (u.open_failed) {
        r.result = u.busy ? UnitResult::busy : UnitResult::unreachable;
        r.result_text = u.open_text;
        return;
    }
    if (u.connect_failed || u.command_failed) {
        r.result = result_of_code(u.code);
        // The code alone gives unreachable; the worker's busy flag narrows that down.
        if (u.busy && r.result == UnitResult::unreachable) r.result = UnitResult::busy;
        r.result_code = u.code;
        r.result_text = code_text(u.code);
        if (u.command_failed) r.failed_command = job_command(u).text;
        if (u.connect_failed) r.failed_command = "(connect)";
        return;
    }
    // Stands before the check of Cancelled, so a unit that ended with status 0 although the run
    // was being cancelled still counts as passed.
    if (exited && status == 0) {
        r.result = UnitResult::passed;
        return;
    }
    if (Cancelled) {
        r.result = UnitResult::cancelled;
        r.result_text = "cancelled";
        if (u.command_running) r.failed_command = job_command(u).text;
        return;
    }
    // The worker ended badly without telling of a failure, so its status or signal is all there is
    // to report.
    r.result = UnitResult::failed;
    r.result_text =
        exited ? "the unit's run ended with status " + std::to_string(status)
               : std::string("the unit's run ended by signal ") + ::strsignal(WTERMSIG(u.wait_status));
    if (u.command_running) r.failed_command = job_command(u).text;
}

void tell_unit_end(const UnitRun& u) {
    const ReportRow& r = u.report;
    JsonObject o = unit_members(u);
    o.text("result", result_word(r.result)).decimal("duration_s", r.duration_s);
    if (r.failed_command.empty())
        o.null("failed_command");
    else
        o.text("failed_command", r.failed_command);
    if (r.result_code)
        o.number("code", *r.result_code);
    else
        o.null("code");
    o.text("text", r.result_text);
    // Both members are left out when the run gives no serial numbers.
    if (r.serial)
        o.number("serial", static_cast<std::int64_t>(*r.serial)).boolean("serial_written", r.serial_written);
    event("unit_end", o);
    if (r.result == UnitResult::passed) {
        if (Mode == Telling::plain) out(label_of(u) + ": passed\n");
        return;
    }
    std::string line = label_of(u) + ": " + result_word(r.result);
    if (!r.failed_command.empty()) line += ": " + r.failed_command;
    // A cancelled unit's text is "cancelled" as well; the comparison keeps a text equal to the
    // result word from being told twice.
    if (!r.result_text.empty() && r.result_text != result_word(r.result)) line += ": " + r.result_text;
    if (Mode == Telling::plain) out(line + "\n");
    // stdout belongs to the events or the summaries in these modes, so the failure goes to stderr.
    if (Mode == Telling::json || Mode == Telling::quiet) err("mx40gang: " + line + "\n");
}

// Closes the unit's run once its events are read and its worker is reaped. Must be called once per
// unit and round, since it adds to the yield and to Results.
void finish_unit(UnitRun& u) {
    u.finished = true;
    u.report.duration_s = std::chrono::duration<double>(Clock::now() - u.started).count();
    // Has to come before command_running is cleared below: settle_result uses it to name the
    // command that was cut off.
    settle_result(u);
    u.row.stage = UnitRow::Stage::done;
    u.row.result = u.report.result;
    u.row.result_text = u.report.result == UnitResult::passed ? "" : u.report.result_text;
    u.command_running = false;
    ++Yield_done;
    if (u.report.result == UnitResult::passed) ++Yield_passed;
    Results.push_back(u.report.result);
    tell_unit_end(u);
}

// The workers that have ended. One wait for any child, not one per unit: the loop comes here at every
// wake-up, and with hundreds of units a wait per unit was most of what mx40gang itself cost.
void reap() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid <= 0) return;  // none has ended since, or none is left
        for (UnitRun& u : Units) {
            // Units already reaped are skipped because the system may give their pid to a later
            // worker.
            if (u.reaped || u.process.pid != pid) continue;
            u.reaped = true;
            u.wait_status = status;
            break;
        }
    }
}

// ---- serial numbers ----

std::string file_ending(const std::string& name) {
    const std::string ext = std::filesystem::path(name).extension().string();
    // The length includes the dot: ".hex" is kept, while an ending of more than 8 characters is
    // dropped.
    return ext.size() <= 8 ? ext : "";
}

// The patched copies of the job's images with `number`, in the run folder, and the aliases that
// have the loads read them. False with *error.
bool patch_images(std::size_t index, std::uint64_t number, UnitRun& u, std::string* error) {
    const SerialPlan& plan = *Plan->options.serial;
    std::vector<std::uint8_t> bytes;
    if (!serial_bytes(number, plan.size, plan.format, &bytes, error)) return false;
    std::size_t k = 0;
    for (const JobCommand& c : Plan->job.commands) {
        if (!c.load) continue;
        std::string patched;
        if (!patch_image(c.load->form, c.load->image, c.load->offset, plan.address, bytes, &patched, error))
            return false;
        // Unit, round and load number together keep the copies apart: the second load of round 3
        // from "a.hex" becomes STEM.r3.2.hex.
        const std::string path = Plan->run_dir + "/" + Plan->unit_stems[index] + ".r" +
                                 std::to_string(Round) + "." + std::to_string(++k) +
                                 file_ending(c.load->file);
        if (!write_file_durably(path, patched, error)) return false;
        u.aliases.push_back(c.load->file + "=" + std::filesystem::absolute(path).string());
        // The report gets the sum and size of the patched text, under the name the job uses.
        u.report.files.push_back(
            {c.load->file, crc32_update(0, patched.data(), patched.size()), patched.size()});
    }
    // Set only after every image has been patched and written.
    u.report.serial = number;
    return true;
}

// Takes a number for every unit of the round: the state file says the next free one before any of
// their loads can start.
bool take_serials(std::uint64_t* next, std::string* error) {
    if (!Plan->options.serial) return true;
    const std::uint64_t step = Plan->options.serial->step;
    // With 100 as the next number, a step of 2 and 3 units, the state file gets 106 and the units
    // take 100, 102 and 104.
    const std::uint64_t after = *next + step * Units.size();
    // Written before any image is patched. If a later step fails, these numbers are skipped rather
    // than given out a second time.
    if (!write_serial_state(Plan->options.serial->state_file, after, error)) return false;
    for (std::size_t i = 0; i < Units.size(); ++i)
        if (!patch_images(i, *next + step * i, Units[i], error)) return false;
    *next = after;
    return true;
}

// ---- a round ----

std::vector<std::string> worker_arguments(const UnitRun& u) {
    // The worker is to write its events to its descriptor 3.
    std::vector<std::string> args{"--events", "3"};
    for (const std::string& alias : u.aliases) {
        args.push_back("--alias");
        args.push_back(alias);
    }
    // Ends the options meant for the worker itself; the rate and the job file follow as the
    // arguments proper.
    args.push_back("--");
    args.push_back("-S" + std::to_string(Plan->options.rate));
    args.push_back("@" + Plan->job_file);
    return args;
}

// Starts the worker of one unit. A worker that cannot be started does not stop the round: the unit
// is marked so that the loop finishes it like the others, as unreachable.
void start_unit(std::size_t index) {
    UnitRun& u = Units[index];
    const std::string stem = Plan->run_dir + "/" + Plan->unit_stems[index];
    WorkerStart start{Plan->worker, worker_arguments(u), Plan->options.units[index].setting,
                      Plan->options.trace ? stem + ".trace" : "", stem + ".log"};
    // Taken before the worker starts, so the unit's duration includes the start.
    u.started = Clock::now();
    u.report.start = std::chrono::system_clock::now();
    tell_unit_begin(u);
    std::string error;
    if (!start_worker(start, &u.process, &error)) {
        u.open_failed = true;
        u.open_text = error;
        // No pipe and no child will ever report for this unit, so both conditions of finish_unit
        // are met by hand.
        u.events_done = u.reaped = true;
        // The wait status of a process that exited with 1, in the usual Linux layout.
        u.wait_status = 1 << 8;
    }
}

void new_round_units() {
    // Fresh entries drop all flags, aliases and report data of the last round. Its rows must have
    // been copied to Rows by then.
    Units.assign(Plan->options.units.size(), UnitRun{});
    for (std::size_t i = 0; i < Units.size(); ++i) {
        const Unit& unit = Plan->options.units[i];
        Units[i].report.label = Units[i].row.label = unit.label;
        Units[i].report.setting = unit.setting;
        Units[i].report.round = Round;
        // With serial numbers, patch_images fills in the files instead.
        if (!Plan->options.serial) Units[i].report.files = job_files();
    }
}

// The first call asks the workers to end with SIGTERM, and the loop goes on until they have. A
// second call kills those still left. Reaped workers are skipped, as their pid may belong to
// another process by now.
void cancel_units() {
    if (Cancelled) {
        for (UnitRun& u : Units)  // a second signal: no more waiting for them
            if (!u.reaped && u.process.pid > 0) ::kill(u.process.pid, SIGKILL);
        return;
    }
    Cancelled = true;
    for (UnitRun& u : Units)
        if (!u.reaped && u.process.pid > 0) ::kill(u.process.pid, SIGTERM);
}

// Reads the signals that came; true when one asks the run to stop.
bool take_signals() {
    char bytes[64];
    bool stop = false;
    ssize_t n;
    // Empties the pipe, so several signals that came together are handled in one go.
    while ((n = ::read(Signal_pipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == SIGINT || bytes[i] == SIGTERM || bytes[i] == SIGHUP) stop = true;
            if (bytes[i] == SIGCHLD) Child_signalled = true;
        }
    // Stays set, whereas the return value speaks only of the signals just read.
    if (stop) Stop_requested = true;
    return stop;
}

// What the round waits on: the signal pipe and every worker's events. An epoll set, so that a
// wake-up costs what is ready rather than every unit (with hundreds of units a poll of them all
// was most of what mx40gang itself cost); poll when the set cannot be made.
class RoundWait {
  public:
    RoundWait() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) return;
        add(Signal_pipe[0], nullptr);
        // Built after the workers have started, so their event fds exist. A unit whose start
        // failed has none and is left out.
        for (UnitRun& u : Units)
            if (u.process.events_fd >= 0) add(u.process.events_fd, &u);
    }
    ~RoundWait() {
        if (epoll_ >= 0) ::close(epoll_);
    }
    RoundWait(const RoundWait&) = delete;
    RoundWait& operator=(const RoundWait&) = delete;

    // Waits up to `timeout_ms`; the units with events to read, and in *signals whether a signal came.
    // Empty with no signal: the time went by.
    std::vector<UnitRun*> wait(int timeout_ms, bool* signals) {
        *signals = false;
        std::vector<UnitRun*> ready;
        if (epoll_ < 0) return wait_by_poll(timeout_ms, signals);
        // At most 64 per call. The set is level-triggered, so whatever did not fit is reported
        // again by the next wait.
        epoll_event events[64];
        const int n = ::epoll_wait(epoll_, events, 64, timeout_ms);
        // An interrupted or failed wait gives -1 and runs no pass, which the caller sees as the
        // time having gone by.
        for (int i = 0; i < n; ++i) {
            auto* u = static_cast<UnitRun*>(events[i].data.ptr);
            if (u == nullptr)
                *signals = true;
            else
                ready.push_back(u);
        }
        return ready;
    }

  private:
    void add(int fd, UnitRun* u) {
        if (fd < 0) return;
        epoll_event e{};
        e.events = EPOLLIN;
        // A null pointer marks the signal pipe; wait tells it from the units by that.
        e.data.ptr = u;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }

    static std::vector<UnitRun*> wait_by_poll(int timeout_ms, bool* signals) {
        std::vector<pollfd> fds{{Signal_pipe[0], POLLIN, 0}};
        // Runs parallel to fds, with the signal pipe at index 0 of both.
        std::vector<UnitRun*> owners{nullptr};
        for (UnitRun& u : Units)
            if (u.process.events_fd >= 0) {
                fds.push_back({u.process.events_fd, POLLIN, 0});
                owners.push_back(&u);
            }
        std::vector<UnitRun*> ready;
        ::poll(fds.data(), fds.size(), timeout_ms);
        *signals = fds[0].revents != 0;
        // Tests for anything at all, not just POLLIN: a worker that closed its end may show only
        // POLLHUP, and read_events has to see that end.
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0) ready.push_back(owners[i]);
        return ready;
    }

    const int epoll_;
};

// Runs until every unit of the round is finished. Each pass reaps, finishes the units that are
// complete, waits, and then handles signals and events. Events read in one pass can therefore
// complete a unit only in the next.
void run_round_loop() {
    RoundWait waits;
    Child_signalled = true;  // look once before the first wait
    for (;;) {
        // Without the signal pipe no SIGCHLD is told: look every time.
        if (Child_signalled || Signal_pipe[0] < 0) {
            Child_signalled = false;
            reap();
        }
        for (UnitRun& u : Units)
            if (!u.finished && u.events_done && u.reaped) finish_unit(u);
        if (std::all_of(Units.begin(), Units.end(), [](const UnitRun& u) { return u.finished; })) return;
        // Awake for the view's clock, and now and then for a worker whose SIGCHLD went unseen.
        bool signals = false;
        const std::vector<UnitRun*> ready = waits.wait(Mode == Telling::view ? 100 : 250, &signals);
        // A wait that brought nothing triggers a look for ended workers, since a SIGCHLD byte can
        // be lost when the pipe is full.
        if (ready.empty() && !signals) Child_signalled = true;
        if (signals && take_signals()) cancel_units();
        // A unit's events fd leaves the set when read_events closes it: mx40gang holds no other
        // copy of it.
        for (UnitRun* u : ready)
            if (u->process.events_fd >= 0) read_events(*u);
        draw_view(false);
    }
}

void tell_round_end() {
    const std::string summary = summary_line(totals());
    JsonObject counts;
    const ViewTotals t = totals();
    counts.number("passed", t.passed).number("failed", t.failed).number("unreachable", t.unreachable);
    counts.number("busy", t.busy).number("cancelled", t.cancelled);
    // A single round needs no event of its own, as job_end gives the same counts. A limit of 0
    // means rounds without end and does get the event.
    if (Plan->options.rounds != 1)
        event("round_end", JsonObject()
                               .number("round", Round)
                               .raw("counts", counts.str())
                               .number("yield_passed", Yield_passed)
                               .number("yield_done", Yield_done));
    if (Mode == Telling::plain || Mode == Telling::quiet) out(summary + "\n");
    draw_view(true);
}

bool write_the_report() {
    std::string error;
    if (write_report(Plan->report_path, Rows, &error)) return true;
    err("mx40gang: " + error + "\n");
    return false;
}

// The pause between rounds: Enter, or --every seconds. False when the run is to end.
bool wait_for_next_round() {
    const bool every = Plan->options.every_seconds.has_value();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", Plan->options.every_seconds.value_or(0));
    std::string prompt = every ? "Next round in " + std::string(seconds) + " s"
                               : "Change the chips, then press Enter for round " + std::to_string(Round + 1);
    prompt += " (Ctrl-C ends the run)\n";
    if (Mode == Telling::view) {
        out(prompt);
        // The prompt went below the view, so the cursor is one line further down.
        ++Drawn_lines;  // the next view covers the prompt
    } else {
        // On stderr, so that it does not mix with events or summaries on stdout.
        err(prompt);
    }
    const Clock::time_point until =
        Clock::now() +
        std::chrono::milliseconds(static_cast<long long>(every ? *Plan->options.every_seconds * 1000 : 0));
    for (;;) {
        std::vector<pollfd> fds{{Signal_pipe[0], POLLIN, 0}};
        if (!every) fds.push_back({0, POLLIN, 0});
        int timeout = -1;
        if (every) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return true;
            // Waits at most a second at a time and works out the rest anew, which also keeps a
            // long pause within the range of int.
            timeout = static_cast<int>(std::min<long long>(left, 1000));
        }
        ::poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents != 0) {
            if (take_signals()) return false;
            if (Resized) draw_view(true);
        }
        if (!every && fds[1].revents != 0) {
            char c = 0;
            // One character per pass: "ok" and Enter take three, and only the newline starts the
            // round.
            const ssize_t n = ::read(0, &c, 1);
            if (n <= 0) return false;  // the end of input ends the rounds
            if (c != '\n') continue;
            // The terminal echoed the newline and moved the cursor down a line; with input from a
            // pipe there is no echo to count.
            if (Mode == Telling::view && ::isatty(0)) ++Drawn_lines;  // the Enter's echo
            return true;
        }
    }
}

void tell_job_end(int status) {
    unsigned counts[5] = {};
    // Indexes by the enum's value, so the numbers used below have to keep to the order of
    // UnitResult.
    for (const UnitResult r : Results) ++counts[static_cast<int>(r)];
    JsonObject c;
    c.number("passed", counts[0]).number("failed", counts[1]).number("unreachable", counts[2]);
    c.number("busy", counts[3]).number("cancelled", counts[4]);
    event("job_end",
          JsonObject()
              .raw("counts", c.str())
              .number("rounds", Round)
              .number("yield_passed", Yield_passed)
              .number("yield_done", Yield_done)
              .decimal("duration_s",
                       std::chrono::duration<double>(std::chrono::system_clock::now() - Job_started).count())
              .text("report", Plan->report_path)
              .number("exit_status", status));
}

// json goes before quiet, and both before the choice by terminal.
void start_telling() {
    const bool terminal = ::isatty(1) != 0;
    if (Plan->options.json)
        Mode = Telling::json;
    else if (Plan->options.quiet)
        Mode = Telling::quiet;
    else
        Mode = terminal ? Telling::view : Telling::plain;
    View_width = terminal_width();
}

}  // namespace

// Runs the rounds in a fixed order: fresh units, serial numbers, all workers started, the loop
// until all have ended, then rows, summary and report. The plan is kept by pointer and must
// outlive the call. The state is global and is not reset here, so this is meant for one run per
// process.
int run_gang(const RunPlan& plan) {
    Plan = &plan;
    Job_started = std::chrono::system_clock::now();
    install_signals();
    start_telling();
    Round = 1;
    // Only for tell_job_begin, which counts the units; the loop below makes them anew for each
    // round.
    new_round_units();
    tell_job_begin();
    std::uint64_t next_serial = plan.serial_next.value_or(0);
    bool serial_failed = false;
    for (;; ++Round) {
        new_round_units();
        std::string error;
        if (!take_serials(&next_serial, &error)) {
            err("mx40gang: serial numbers: " + error + "\n");
            serial_failed = true;
            // Leaves before any worker of this round has started, so there are no rows to add.
            break;
        }
        for (std::size_t i = 0; i < Units.size(); ++i) start_unit(i);
        draw_view(true);
        run_round_loop();
        for (const UnitRun& u : Units) Rows.push_back(u.report);  // in the units' order
        tell_round_end();
        // Written after each round with all rows so far, so a run that is cut short during a pause
        // leaves a report. A failure here is told but does not end the run.
        write_the_report();
        if (Cancelled || Stop_requested) break;
        if (plan.options.rounds != 0 && Round >= plan.options.rounds) break;
        if (!wait_for_next_round()) break;
    }
    // Results is empty when the first round could not take its serial numbers and no unit was
    // started.
    int status = Results.empty() ? (Stop_requested ? 4 : 1) : exit_status(Results);
    // The earlier rounds may all have passed, yet the run did not do what was asked.
    if (serial_failed && status == 0) status = 1;
    // Writes the report once more, because this last attempt decides whether a missing report
    // turns success into status 1.
    if (!write_the_report() && status == 0) status = 1;
    tell_job_end(status);
    return status;
}

}  // namespace gang
