// The performance table: the real programs against the simulator, each figure beside its goal.
//
//   build/bench/programs [--build DIR] [--quick] [--unpaced]
//
// Starts build/mxc_ibm and build/mxc_nec in a pseudo-terminal of their own (so that they have a
// keyboard and a screen, as an operator's run has), against the simulator in the same process
// (MXC_COM1=sim:...) and against build/mx40sim --pty. What waits for long runs side by side (a device
// operation of about 30 s, a reply wait that times out after 32.8 s, the paced transfers) while the
// rest is measured one run at a time. --quick shortens the device operation to about 8 s (the figure
// is processor time per second of waiting, so it means the same), the paced images to 8 KiB and the
// rounds of the unpaced rows to three. --unpaced runs rows 2 and 7 alone.
//
// Rows:
//   1  paced 38400 bit/s in the same process, 64 KiB, both programs: LB LH LS SB SH SS against the
//      line's limit; the processor share of the whole program (the unit included) and its wake-ups
//   2  unpaced in the same process, 512 KiB, both programs: LB and SB against a raw copy of as many
//      bytes through the cable; processor seconds per MiB of line bytes (the unit's included) for
//      every form
//   3  processor share while a device operation runs and while a reply wait times out
//   4  peak memory of the controller for 4 KiB and 512 KiB transfers (over mx40sim --pty, so that the
//      unit's buffer RAM is not counted), and its growth between them
//   5  time per command beyond its pauses (100 ms before a link command, 200 ms after it)
//   6  row 1 over mx40sim --pty --pace: a real termios line through the kernel; the controller's
//      processor share and wake-ups, and mx40sim's share beside them
//   7  unpaced over mx40sim --pty, 512 KiB, both programs: LB and SB against a raw copy of the bytes
//      on the line through a raw pty pair; processor seconds per MiB of line bytes for every form
//   8  16 controllers at once, each with its own mx40sim --pty --pace at 38400 bit/s, LB of 8 KiB: the
//      slowest transfer against the line's limit, and the processor share of all 32 processes
//   9  row 5 through ser2net (its telnet(rfc2217) and tcp accepters in front of mx40sim --pty):
//      20 short requests against 5, at 9600 bit/s, the time per request beyond the pauses; and
//      with ser2net's chardelay left on
//
// A transfer's time is that of a run with the command less that of a run that only connects and
// quits, less the link pauses every command carries (100 + 200 ms) and, for a load, the unit's 20 ms
// of settling after the last byte: pauses of the protocol and the unit, not the controller's. Its
// processor time and wake-ups are the same differences (user and system time, and context switches,
// of every thread, from wait4). The line's limit is the bytes that cross the line for the command,
// each way, at 10 bits a byte: the request and the replies with their CR LF as sent, the data as
// sent (a text load without the file's CRs, a text save with the unit's CR LF), and for mxc_nec the
// connect sequence it runs before every command. Rows 2 and 7 take each figure as the median of
// interleaved rounds (raw copy, bare run and every transfer in turn), and show the spread of the
// transfer's time over the rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_kit.h"
#include "host/clock.h"
#include "sim/cable.h"
#include "support/ser2net_relay.h"

extern char** environ;

namespace {

using namespace bench_kit;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLinkPausesS = 0.1 + 0.2;  // before and after every link command
// The unit's final status of an upload comes no sooner than this after the stream's last byte: a
// pause of the unit's, like the link pauses not the controller's to shorten.
constexpr double kUnitSettleS = 0.02;
constexpr std::uint32_t kPacedRate = 38400;
constexpr double kBitsPerByte = 10;
// mxc_nec runs ON, VR and US0 to US2 before every link command: requests and replies with their
// CR LF, as a unit with no device selected answers them (00, 00:1.00, 00:--,0,0,00,0, 00:0, 00:0,0).
constexpr double kNecConnectBytes = (4 + 4) + (4 + 9) + (5 + 16) + (5 + 6) + (5 + 8);

// ---- running a program

struct Outcome {
    bool started = false;
    int status = -1;  // the exit status, or -1 when the program did not end by itself
    double wall_s = 0;
    double cpu_s = 0;     // user + system of the whole process
    double switches = 0;  // voluntary and involuntary context switches of the whole process
    long max_rss_kib = 0;
    std::string screen;  // what reached the terminal
    std::string err;     // the standard error stream
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The environment of the child: ours, with `set` put in (an empty value removes the variable).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "MX40" || name == "LC_ALL" || name == "LC_MESSAGES";
        for (const auto& [n, v] : set) replaced = replaced || n == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [n, v] : set)
        if (!v.empty()) env.push_back(n + "=" + v);
    return env;
}

// Reads the terminal and the error pipe until both have ended, and notes the program's peak memory
// every 10 ms meanwhile (the figure only grows, so the last note is the peak but for the very end).
void drain(pid_t pid, int master, int err_fd, Outcome* outcome) {
    pollfd fds[2] = {{master, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&outcome->screen, &outcome->err};
    int open = 2;
    while (open > 0) {
        const int n = poll(fds, 2, 10);
        if (const long peak = peak_memory_kib(pid); peak > 0) outcome->max_rss_kib = peak;
        if (n == 0) continue;
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // a pty reads EIO once the program has gone
                --open;
            }
        }
    }
}

// Runs `program` with `args` in a pseudo-terminal of its own, its standard error to a pipe.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env) {
    Outcome outcome;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    int err_pipe[2];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof slave) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return outcome;
    // Everything the child needs is made before fork: other threads run meanwhile.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(env);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int tty = open(slave, O_RDWR);  // the first terminal a session leader opens is its own
        if (tty < 0) _exit(126);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(err_pipe[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(err_pipe[1]);
    if (pid < 0) {
        close(master);
        close(err_pipe[0]);
        return outcome;
    }
    outcome.started = true;
    std::thread reader(drain, pid, master, err_pipe[0], &outcome);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    close(master);
    close(err_pipe[0]);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    outcome.switches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
    return outcome;
}

// mx40sim --pty, for the runs over a real termios line.
class SimOnPty {
  public:
    SimOnPty(const std::string& program, const std::vector<std::string>& options) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{program, "--pty"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        path_ = line;
    }
    ~SimOnPty() { stop(); }
    SimOnPty(const SimOnPty&) = delete;
    SimOnPty& operator=(const SimOnPty&) = delete;
    const std::string& path() const { return path_; }
    // The processor time it has used so far.
    double cpu_s() const { return pid_ > 0 ? process_cpu_s(pid_) : 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    std::string path_;
};

// ---- the table

// One goal: a figure over (below) or at least (at_least) a limit.
enum class Goal { below, at_least };

struct Check {
    std::optional<double>
        ratio;  // for "below": the figure over the limit; else the yardstick's time over the figure
    Goal kind = Goal::below;
    double limit = 1;
    bool met() const { return ratio && (kind == Goal::below ? *ratio < limit : *ratio >= limit); }
};

struct Row {
    std::string number;
    std::string what;
    std::string measured = "-";   // with its unit
    std::string processor = "-";  // processor figure, with its unit
    std::string goal;             // with its unit
    std::vector<Check> checks;    // the first gives the ratio column
    std::string note;             // instead of a verdict: why there is no figure
    std::string spread;           // of the time between rounds, where there were rounds
    std::string total;            // a transfer's whole time beyond the start-up, pauses included
};

std::string verdict(const Row& row) {
    if (!row.note.empty()) return row.note;
    if (row.checks.empty()) return "";
    for (const Check& c : row.checks)
        if (!c.ratio) return "FAILED to measure";
    for (std::size_t i = 0; i < row.checks.size(); ++i)
        if (!row.checks[i].met())
            return row.checks.size() > 1 ? (i == 0 ? "NOT MET (time)" : "NOT MET (processor)") : "NOT MET";
    return "met";
}

void print_table(const std::vector<Row>& rows) {
    std::printf("%-3s %-62s %18s %8s %22s %22s %6s %7s\n", "row", "what", "measured", "total", "processor",
                "goal", "spread", "ratio");
    for (const Row& row : rows) {
        const std::string ratio =
            !row.checks.empty() && row.checks[0].ratio ? format("%.3f", *row.checks[0].ratio) : "-";
        std::printf("%-3s %-62s %18s %8s %22s %22s %6s %7s  %s\n", row.number.c_str(), row.what.c_str(),
                    row.measured.c_str(), row.total.empty() ? "-" : row.total.c_str(), row.processor.c_str(),
                    row.goal.c_str(), row.spread.empty() ? "-" : row.spread.c_str(), ratio.c_str(),
                    verdict(row).c_str());
    }
    std::printf(
        "ratio: for a \"<\" goal the figure over the goal, met below 1; for a \">=\" goal the yardstick's\n"
        "time (the line's limit, the raw copy) over the figure, met at or above the goal. Where a row has\n"
        "two goals, the ratio is the first one's and the verdict says which was not met. spread: the\n"
        "largest less the smallest time over the rounds, as a share of the median. total: a transfer's\n"
        "whole time beyond the start-up, the link pauses and the unit's settling included.\n");
}

Row make_row(const std::string& number, const std::string& what, const std::string& goal) {
    Row row;
    row.number = number;
    row.what = what;
    row.goal = goal;
    return row;
}

Check at_least(double yardstick_s, double measured_s, double limit) {
    Check c;
    c.kind = Goal::at_least;
    c.limit = limit;
    if (measured_s > 0) c.ratio = yardstick_s / measured_s;
    return c;
}

Check below(double figure, double limit) {
    Check c;
    c.ratio = std::max(0.0, figure) / limit;
    c.limit = 1;
    return c;
}

// ---- the environments the programs run in

struct Programs {
    std::string ibm, nec, sim;
};

struct Program {
    std::string name;  // mxc_ibm, mxc_nec
    std::string path;
    bool nec() const { return name == "mxc_nec"; }
};

using Env = std::vector<std::pair<std::string, std::string>>;

Env com1(const std::string& value) {
    return {{"MXC_COM1", value}, {"LANG", "C"}, {"MX40", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}};
}

std::string spread_of(const std::vector<double>& values) {
    const double m = median(values);
    if (values.size() < 2 || m <= 0) return "";
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return format("%.0f %%", 100.0 * (*hi - *lo) / m);
}

// ---- rows 3 and 5: waits and commands

// The share of one core a waiting program used.
Row cpu_share(const std::string& what, const Outcome& o, int want_status, double extra_cpu_s = 0) {
    Row row = make_row("3", what, "< 1 % core");
    if (!o.started || o.status != want_status) {
        row.note = "FAILED: exit status " + std::to_string(o.status) + " " + o.err.substr(0, 60);
        return row;
    }
    const double percent = 100.0 * (o.cpu_s + extra_cpu_s) / o.wall_s;
    row.measured = format("%.1f s", o.wall_s);
    row.processor = format("%.3f %% core", percent);
    row.checks.push_back(below(percent, 1.0));
    return row;
}

// A write of a whole 27C040 (512 Ki cells at 50 us each, times `optime`), with nothing else to do.
// `com` is "sim" for the simulator in the process, or the path of mx40sim's pty.
Outcome device_operation(const std::string& program, const std::string& com, double optime) {
    const std::string value = com == "sim" ? "sim:optime=" + format("%.3f", optime) : com;
    return run(program, {"T29", "W", "Q"}, com1(value));
}

// The time a run of `command` repeated takes per link command, less the pauses every link command
// is given: a run of N and one of 4N, so that start-up drops out.
std::optional<double> per_command_ms(const std::string& program, const std::string& com,
                                     const std::string& command, int n) {
    auto timed = [&](int count) -> std::optional<double> {
        std::vector<std::string> args(static_cast<std::size_t>(count), command);
        args.push_back("Q");
        const Outcome o = run(program, args, com1(com));
        if (!o.started || o.status != 0) return std::nullopt;
        return o.wall_s * 1000.0;
    };
    const auto few = timed(n);
    const auto many = timed(4 * n);
    if (!few || !many) return std::nullopt;
    return (*many - *few) / (3.0 * n) - kLinkPausesS * 1000.0;
}

Row command_time(const std::string& what, const std::string& program, const std::string& command, int n) {
    Row row = make_row("5", what, "< 5 ms");
    const auto ms = per_command_ms(program, "sim:optime=0", command, n);
    if (!ms) {
        row.note = "FAILED: a run did not succeed";
        return row;
    }
    row.measured = format("%.2f ms", *ms);
    row.checks.push_back(below(*ms, 5.0));
    return row;
}

// ---- the images and the bytes on the line

std::string hex_byte(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// A record of the given bytes (count, address, type, data or the address field, sum) with CR LF.
std::string intel_record(unsigned type, unsigned address, const std::string& data) {
    unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + address + type);
    std::string record = ":" + hex_byte(static_cast<unsigned>(data.size())) + hex_byte(address >> 8) +
                         hex_byte(address) + hex_byte(type);
    for (unsigned char b : data) {
        sum += b;
        record += hex_byte(b);
    }
    return record + hex_byte(0x100 - (sum & 0xFF)) + "\r\n";
}

// Intel HEX records of 16 bytes with CR LF, as the save writes them, with a type 04 record at every
// 64 KiB.
std::string intel_hex(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        if (at != 0 && at % 0x10000 == 0) {
            const std::string upper = {static_cast<char>(at >> 24), static_cast<char>(at >> 16)};
            text += intel_record(4, 0, upper);
        }
        text += intel_record(0, static_cast<unsigned>(at & 0xFFFF), bytes.substr(at, 16));
    }
    return text + ":00000001FF\r\n";
}

// Motorola S records of 16 bytes after an S0 header (S1 up to 64 KiB, S2 beyond), ending with the
// matching S9 or S8, with CR LF.
std::string motorola_s(const std::string& bytes) {
    const bool wide = bytes.size() > 0x10000;
    std::string text = "S00600004844521B\r\n";
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        const std::size_t address_bytes = wide ? 3 : 2;
        unsigned sum = static_cast<unsigned>(n + address_bytes + 1);
        std::string record = (wide ? "S2" : "S1") + hex_byte(static_cast<unsigned>(n + address_bytes + 1));
        for (std::size_t i = address_bytes; i-- > 0;) {
            const unsigned part = static_cast<unsigned>(at >> (8 * i)) & 0xFF;
            sum += part;
            record += hex_byte(part);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(bytes[at + i]);
            sum += b;
            record += hex_byte(b);
        }
        text += record + hex_byte(~sum) + "\r\n";
    }
    return text + (wide ? "S804000000FB\r\n" : "S9030000FC\r\n");
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One transfer: the command that runs it, and the file whose bytes cross the line.
struct Transfer {
    std::string name;  // "LB", ..., "SS"
    std::string command;
    std::string file;
    std::string request;  // as it goes on the line, CR LF included
    bool upload() const { return name[0] == 'L'; }
};

std::vector<Transfer> transfers(const TempDir& dir, std::size_t size, const std::string& which) {
    char end[16];
    std::snprintf(end, sizeof end, "%zX", size - 1);
    const std::string e = end;
    std::vector<Transfer> all = {
        {"LB", "LB" + dir.file("image.bin"), dir.file("image.bin"), "LB" + std::to_string(size) + ",0\r\n"},
        {"LH", "LH" + dir.file("image.hex"), dir.file("image.hex"), "LH0\r\n"},
        {"LS", "LS" + dir.file("image.mot"), dir.file("image.mot"), "LS0\r\n"},
        {"SB", "SB" + dir.file("out.bin") + ",0," + e, dir.file("out.bin"), "SB0," + e + "\r\n"},
        {"SH", "SH" + dir.file("out.hex") + ",0," + e, dir.file("out.hex"), "SH0," + e + ",0\r\n"},
        {"SS", "SS" + dir.file("out.mot") + ",0," + e, dir.file("out.mot"), "SS0," + e + ",0\r\n"},
    };
    std::vector<Transfer> chosen;
    for (const Transfer& t : all)
        if (which.find(t.name) != std::string::npos) chosen.push_back(t);
    return chosen;
}

bool make_images(const TempDir& dir, std::size_t size) {
    const std::string bytes = image_bytes(size);
    return write_file(dir.file("image.bin"), bytes) && write_file(dir.file("image.hex"), intel_hex(bytes)) &&
           write_file(dir.file("image.mot"), motorola_s(bytes));
}

// The data a transfer puts on the line, as sent: a binary file as it is; a text load as the program
// reads it in text mode (CRs dropped), Intel HEX with LF alone and Motorola S with CR LF; a text save
// as the unit sends it, which is what the save writes (each record with CR LF).
double data_bytes(const Transfer& t) {
    const std::string file = read_file(t.file);
    if (t.name == "LH" || t.name == "LS") {
        const auto crs = std::count(file.begin(), file.end(), '\r');
        const auto lfs = std::count(file.begin(), file.end(), '\n');
        return static_cast<double>(file.size() - static_cast<std::size_t>(crs)) +
               (t.name == "LS" ? static_cast<double>(lfs) : 0.0);
    }
    return static_cast<double>(file.size());
}

// Every byte the command puts on the line, either way: the request, the data, an upload's two
// replies ("01" before the data, "00" after it), and mxc_nec's connect sequence.
double line_bytes(const Program& p, const Transfer& t) {
    const double replies = t.upload() ? 4 + 4 : 0;
    return (p.nec() ? kNecConnectBytes : 0) + static_cast<double>(t.request.size()) + replies + data_bytes(t);
}

// ---- measuring one transfer against a run that only connects and quits

struct Measured {
    std::string failure;  // empty when measured
    double seconds = 0;   // beyond the start-up, the quit, the link pauses and an upload's settling
    double total_s = 0;   // beyond the start-up and the quit only
    double cpu_s = 0;     // beyond those of the bare run
    double switches = 0;  // beyond those of the bare run
    long max_rss_kib = 0;
};

Measured measure_transfer(const Program& p, const std::string& com, const std::vector<std::string>& rate,
                          const Transfer& t, const Outcome& bare) {
    Measured m;
    std::vector<std::string> args = rate;
    args.push_back(t.command);
    args.push_back("Q");
    const Outcome o = run(p.path, args, com1(com));
    if (!o.started || o.status != 0) {
        m.failure = "FAILED: exit status " + std::to_string(o.status) + " " + o.err.substr(0, 50);
        return m;
    }
    m.total_s = o.wall_s - bare.wall_s;
    m.seconds = m.total_s - kLinkPausesS - (t.upload() ? kUnitSettleS : 0);
    m.cpu_s = o.cpu_s - bare.cpu_s;
    m.switches = o.switches - bare.switches;
    m.max_rss_kib = o.max_rss_kib;
    return m;
}

Outcome bare_run(const Program& p, const std::string& com, const std::vector<std::string>& rate) {
    std::vector<std::string> args = rate;
    args.push_back("Q");
    return run(p.path, args, com1(com));
}

// ---- rows 1 and 6: paced transfers against the line's limit

// The paced transfers of one program through `com`; `sim`, when given, is the mx40sim behind it,
// whose own processor share is shown beside the controller's.
std::vector<Row> paced_rows(const std::string& number, const std::string& where, const Program& p,
                            const std::string& com, const std::vector<Transfer>& list, std::size_t size,
                            const SimOnPty* sim, const std::string& cpu_goal, double cpu_limit) {
    std::vector<Row> rows;
    const std::vector<std::string> rate = {"-S" + std::to_string(kPacedRate)};
    const Outcome bare = bare_run(p, com, rate);
    for (const Transfer& t : list) {
        Row row = make_row(number, p.name + where + t.name + format(" of %.0f KiB at 38400", size / 1024.0),
                           ">= 0.97, " + cpu_goal);
        const double sim_before = sim ? sim->cpu_s() : 0;
        const Measured m = measure_transfer(p, com, rate, t, bare);
        const double sim_used = sim ? sim->cpu_s() - sim_before : 0;
        if (!m.failure.empty()) {
            row.note = m.failure;
            if (p.nec() && sim && com.find('?') == std::string::npos)
                row.note = "FAILS: a pty shows no transmit queue (see the ?pace rows)";
            rows.push_back(row);
            continue;
        }
        const double limit_s = line_bytes(p, t) * kBitsPerByte / kPacedRate;
        const double share = 100.0 * m.cpu_s / m.seconds;
        row.measured = format("%.2f s", m.seconds) + format(" / %.2f", limit_s);
        row.total = format("%.2f s", m.total_s);
        row.processor = format("%.2f %%", share) + format(" %.0f wk/s", m.switches / m.seconds);
        if (sim) row.processor += format(" +%.2f", 100.0 * sim_used / m.seconds);
        row.checks.push_back(at_least(limit_s, m.seconds, 0.97));
        row.checks.push_back(below(share, cpu_limit));
        rows.push_back(row);
    }
    return rows;
}

// ---- rows 2 and 7: unpaced transfers against a raw copy, medians of interleaved rounds

// The yardstick of row 2: `bytes` through the in-process cable, written as fast as it takes them
// and read by the unit's end, with nothing else on either side: the reader's deadline taken once,
// the writer waiting for room on the cable's wake-up, never spinning.
double raw_cable_copy_s(std::size_t bytes) {
    sim::Cable cable(sim::Cable::Config{});
    std::thread unit([&] {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        for (std::size_t got = 0; got < bytes; ++got)
            if (cable.read(deadline) < 0) return;
    });
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    const Clock::time_point start = Clock::now();
    for (std::size_t sent = 0; sent < bytes;) {
        std::size_t room = cable.tx_room();
        if (room == 0) {
            host::wait_ms(1000, host::line_output_wakeup(), [&] { return cable.tx_room() > 0; });
            continue;
        }
        room = std::min({room, bytes - sent, data.size()});
        cable.write_bytes(data.data(), room);
        sent += room;
    }
    unit.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The yardstick of row 7: `bytes` through a raw pty pair, written to the slave in writes of 4 KiB and
// read from the master as they come.
double raw_pty_copy_s(std::size_t bytes) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0)
        return 0;
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) return 0;
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    const Clock::time_point start = Clock::now();
    std::thread reader([&] {
        char buf[4096];
        for (std::size_t got = 0; got < bytes;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
    });
    const std::string data(4096, 'x');
    for (std::size_t sent = 0; sent < bytes;) {
        const ssize_t k = write(slave, data.data(), std::min(data.size(), bytes - sent));
        if (k <= 0) break;
        sent += static_cast<std::size_t>(k);
    }
    reader.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    close(slave);
    close(master);
    return s;
}

// One row's samples over the rounds.
struct Samples {
    std::vector<double> seconds, total_s, cpu_s, yardstick_s;
    std::string failure;
};

struct UnpacedCase {
    Program program;
    Transfer transfer;
    bool speed_goal;  // the time against the raw copy has a goal, not just the processor
};

// Runs `rounds` rounds of: the raw copy of each case's bytes, a bare run of each program, each case;
// and makes a row of each case from the medians.
std::vector<Row> unpaced_rows(const std::string& number, const std::string& where, const std::string& com,
                              const std::vector<UnpacedCase>& cases, int rounds,
                              const std::function<double(std::size_t)>& raw_copy_s) {
    std::vector<Samples> samples(cases.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::pair<std::string, Outcome>> bares;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const UnpacedCase& c = cases[i];
            auto bare = std::find_if(bares.begin(), bares.end(),
                                     [&](const auto& b) { return b.first == c.program.name; });
            if (bare == bares.end()) {
                bares.emplace_back(c.program.name, bare_run(c.program, com, {}));
                bare = bares.end() - 1;
            }
            const Measured m = measure_transfer(c.program, com, {}, c.transfer, bare->second);
            if (!m.failure.empty()) {
                samples[i].failure = m.failure;
                continue;
            }
            samples[i].seconds.push_back(m.seconds);
            samples[i].total_s.push_back(m.total_s);
            samples[i].cpu_s.push_back(m.cpu_s);
            samples[i].yardstick_s.push_back(
                raw_copy_s(static_cast<std::size_t>(line_bytes(c.program, c.transfer))));
        }
    }
    std::vector<Row> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const UnpacedCase& c = cases[i];
        const Samples& s = samples[i];
        Row row = make_row(
            number,
            c.program.name + where + c.transfer.name + " of 512 KiB" + (c.speed_goal ? " vs a raw copy" : ""),
            c.speed_goal ? ">= 0.5, < 0.5 s/MiB" : "< 0.5 s/MiB");
        if (!s.failure.empty() || s.seconds.empty()) {
            row.note = s.failure.empty() ? "FAILED to measure" : s.failure;
            rows.push_back(row);
            continue;
        }
        const double seconds = median(s.seconds);
        const double raw = median(s.yardstick_s);
        const double mib = line_bytes(c.program, c.transfer) / (1024.0 * 1024.0);
        const double cpu_per_mib = median(s.cpu_s) / mib;
        row.measured =
            c.speed_goal ? format("%.4f", seconds) + format(" / %.4f s", raw) : format("%.4f s", seconds);
        row.processor = format("%.3f s/MiB", cpu_per_mib);
        row.spread = spread_of(s.seconds);
        row.total = format("%.3f s", median(s.total_s));
        if (c.speed_goal) row.checks.push_back(at_least(raw, seconds, 0.5));
        row.checks.push_back(below(cpu_per_mib, 0.5));
        rows.push_back(row);
    }
    return rows;
}

// ---- row 4: memory

// The controller's peak memory over mx40sim --pty (so that the unit's own memory is not counted), for
// 4 KiB and 512 KiB.
void memory_rows(const Programs& p, std::vector<Row>& rows) {
    const Program ibm{"mxc_ibm", p.ibm};
    for (const char* name : {"LB", "SB"}) {
        long peak[2] = {0, 0};
        std::string note;
        for (int i = 0; i < 2; ++i) {
            const std::size_t size = i == 0 ? 4 * 1024 : 512 * 1024;
            TempDir dir;
            TempDir state;
            if (!make_images(dir, size)) note = "FAILED: cannot write the images";
            SimOnPty sim(p.sim, {"--optime=0", "--state=" + state.file("unit")});
            const Outcome bare = run(p.ibm, {"Q"}, com1(sim.path()));
            // A save needs the image in buffer RAM first.
            if (std::string(name) == "SB") run(p.ibm, {"LB" + dir.file("image.bin"), "Q"}, com1(sim.path()));
            const Measured m = measure_transfer(ibm, sim.path(), {}, transfers(dir, size, name)[0], bare);
            if (!m.failure.empty()) note = m.failure;
            peak[i] = m.max_rss_kib;
        }
        Row row =
            make_row("4", std::string("mxc_ibm peak memory, ") + name + " of 4 KiB / 512 KiB (mx40sim --pty)",
                     "< 8 MiB");
        Row flat = make_row("4", std::string("  growth from 4 KiB to 512 KiB, ") + name, "< 1 MiB");
        row.note = flat.note = note;
        if (note.empty()) {
            row.measured = format("%.1f", peak[0] / 1024.0) + format(" / %.1f MiB", peak[1] / 1024.0);
            row.checks.push_back(below(std::max(peak[0], peak[1]) / 1024.0, 8.0));
            flat.measured = format("%.2f MiB", (peak[1] - peak[0]) / 1024.0);
            flat.checks.push_back(below((peak[1] - peak[0]) / 1024.0, 1.0));
        }
        rows.push_back(row);
        rows.push_back(flat);
    }
}

// ---- row 8: sixteen units at once

// 16 controllers, each with an mx40sim --pty --pace of its own, all loading 8 KiB at 38400 bit/s at
// once; the slowest load against the line's limit, and the processor share of all 32 processes
// during the loads (each controller less a bare run of its own, each mx40sim over the whole time).
Row sixteen_units(const Programs& p) {
    constexpr int units = 16;
    constexpr std::size_t size = 8 * 1024;
    Row row =
        make_row("8", "16 x (mxc_ibm + mx40sim --pty --pace), LB 8 KiB, slowest", ">= 0.97, < 10 % core");
    TempDir images;
    if (!make_images(images, size)) {
        row.note = "FAILED: cannot write the images";
        return row;
    }
    const Program ibm{"mxc_ibm", p.ibm};
    const Transfer t = transfers(images, size, "LB")[0];
    std::vector<std::unique_ptr<TempDir>> states;
    std::vector<std::unique_ptr<SimOnPty>> sims;
    for (int i = 0; i < units; ++i) {
        states.push_back(std::make_unique<TempDir>());
        sims.push_back(std::make_unique<SimOnPty>(
            p.sim, std::vector<std::string>{"--pace", "--state=" + states.back()->file("unit")}));
    }
    const std::vector<std::string> rate = {"-S" + std::to_string(kPacedRate)};
    std::vector<Outcome> bares;
    for (int i = 0; i < units; ++i)
        bares.push_back(bare_run(ibm, sims[static_cast<std::size_t>(i)]->path(), rate));
    std::vector<double> sim_before;
    for (const auto& sim : sims) sim_before.push_back(sim->cpu_s());
    std::vector<std::future<Measured>> loads;
    for (int i = 0; i < units; ++i)
        loads.push_back(std::async(std::launch::async, [&, i] {
            return measure_transfer(ibm, sims[static_cast<std::size_t>(i)]->path(), rate, t,
                                    bares[static_cast<std::size_t>(i)]);
        }));
    double slowest = 0, slowest_total = 0, cpu = 0;
    std::string failure;
    for (auto& load : loads) {
        const Measured m = load.get();
        if (!m.failure.empty()) failure = m.failure;
        slowest = std::max(slowest, m.seconds);
        slowest_total = std::max(slowest_total, m.total_s);
        cpu += m.cpu_s;
    }
    for (std::size_t i = 0; i < sims.size(); ++i) cpu += sims[i]->cpu_s() - sim_before[i];
    if (!failure.empty()) {
        row.note = failure;
        return row;
    }
    const double limit_s = line_bytes(ibm, t) * kBitsPerByte / kPacedRate;
    const double share = 100.0 * cpu / slowest;
    row.measured = format("%.2f s", slowest) + format(" / %.2f", limit_s);
    row.total = format("%.2f s", slowest_total);
    row.processor = format("%.2f %% core", share);
    row.checks.push_back(at_least(limit_s, slowest, 0.97));
    row.checks.push_back(below(share, 10.0));
    return row;
}

// ---- row 9: short requests through ser2net

// BS0 over MXC_COM1=rfc2217:// or tcp://, through ser2net in front of mx40sim --pty: a run of 20
// against one of 5, as in row 5, so that start-up and the connection drop out; per request and reply
// (mxc_nec runs its connect sequence of five before each). `chardelay`: ser2net's default, which
// holds what it reads from the port for a moment before it sends it on.
Row through_ser2net(const Programs& p, const Program& program, testing_host::Ser2netRelay::Accepter accepter,
                    bool chardelay) {
    const bool rfc2217 = accepter == testing_host::Ser2netRelay::Accepter::rfc2217;
    Row row = make_row("9",
                       program.name + ", BS0 through ser2net " + (rfc2217 ? "telnet(rfc2217)" : "tcp") +
                           (chardelay ? " with chardelay" : "") + ", per request",
                       "< 10 ms");
    TempDir dir;
    SimOnPty sim(p.sim, {"--optime=0"});
    testing_host::Ser2netRelay relay;
    relay.chardelay = chardelay;
    std::string error;
    if (!relay.start_on(dir.file(""), accepter, sim.path(), &error)) {
        row.note = "FAILED: " + error.substr(0, 60);
        return row;
    }
    const auto ms = per_command_ms(program.path, relay.address(), "BS0", 5);
    if (!ms) {
        row.note = "FAILED: a run did not succeed";
        return row;
    }
    const double per_request = *ms / (program.nec() ? 6.0 : 1.0);
    row.measured = format("%.2f ms", per_request);
    row.checks.push_back(below(per_request, 10.0));
    return row;
}

std::string program_dir(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--build") == 0) return argv[i + 1];
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "build" : self.parent_path().parent_path().string();
}

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return format("%.1f", one) + format(" %.1f", five) + format(" %.1f", fifteen);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = program_dir(argc, argv);
    const Programs p{dir + "/mxc_ibm", dir + "/mxc_nec", dir + "/mx40sim"};
    for (const std::string& program : {p.ibm, p.nec, p.sim}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "programs: %s is missing (build it first, or give --build DIR)\n",
                         program.c_str());
            return 1;
        }
    }
    const Program both[] = {{"mxc_ibm", p.ibm}, {"mxc_nec", p.nec}};
    const bool quick = has_flag(argc, argv, "--quick");
    // 27C040: 512 Ki cells at 50 us is 26.2 s at optime 1.
    const double optime = quick ? 0.3 : 1.15;
    const std::size_t paced_size = quick ? 8 * 1024 : 64 * 1024;
    const int rounds = quick ? 3 : 5;
    std::printf("mx40 performance, programs from %s%s; load average %s at the start\n", dir.c_str(),
                quick ? " (quick)" : "", load_average().c_str());
    std::fflush(stdout);
    const Clock::time_point began = Clock::now();

    // Rows 2 and 7.
    auto unpaced = [&] {
        std::vector<Row> rows;
        TempDir big;
        if (!make_images(big, 512 * 1024)) return rows;
        TempDir state;
        std::vector<UnpacedCase> in_process, over_pty;
        for (const Program& program : both) {
            for (const Transfer& t : transfers(big, 512 * 1024, "LB LH LS SB SH SS"))
                in_process.push_back({program, t, t.name[1] == 'B'});
            for (const Transfer& t : transfers(big, 512 * 1024, "LB LH LS SB SH SS"))
                over_pty.push_back({program, t, t.name[1] == 'B'});
        }
        for (Row& row :
             unpaced_rows("2", " ", "sim:state=" + state.file("unit"), in_process, rounds, raw_cable_copy_s))
            rows.push_back(row);
        SimOnPty sim(p.sim, {"--optime=0", "--state=" + state.file("pty")});
        for (Row& row : unpaced_rows("7", " over a pty: ", sim.path(), over_pty, rounds, raw_pty_copy_s))
            rows.push_back(row);
        return rows;
    };
    if (has_flag(argc, argv, "--unpaced")) {
        print_table(unpaced());
        std::printf("%.0f s in all; load average %s at the end\n",
                    std::chrono::duration<double>(Clock::now() - began).count(), load_average().c_str());
        return 0;
    }

    // Row 6's uploads through the line that keeps its own pace alone, both programs side by side,
    // `rounds` times over: what a change to that line's refill is weighed by.
    if (has_flag(argc, argv, "--own-pace")) {
        TempDir images;
        if (!make_images(images, paced_size)) return 1;
        std::vector<Row> rows;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::future<std::vector<Row>>> each;
            for (const Program& program : both) {
                each.push_back(std::async(std::launch::async, [&, program] {
                    TempDir state;
                    SimOnPty sim(p.sim, {"--pace", "--state=" + state.file("unit")});
                    return paced_rows("6", " over a pty?pace: ", program, sim.path() + "?pace",
                                      transfers(images, paced_size, "LB LH"), paced_size, &sim,
                                      "< 0.5 % core", 0.5);
                }));
            }
            for (auto& stream : each)
                for (Row& row : stream.get()) rows.push_back(row);
        }
        print_table(rows);
        std::printf("%.0f s in all; load average %s at the end\n",
                    std::chrono::duration<double>(Clock::now() - began).count(), load_average().c_str());
        return 0;
    }

    // What takes long runs side by side: the waits, and the paced transfers in and over mx40sim.
    auto ibm_op = std::async(std::launch::async, [&] { return device_operation(p.ibm, "sim", optime); });
    auto nec_op = std::async(std::launch::async, [&] { return device_operation(p.nec, "sim", optime); });
    auto ibm_mute = std::async(std::launch::async, [&] { return run(p.ibm, {}, com1("sim:fault=mute")); });
    auto nec_mute = std::async(std::launch::async, [&] { return run(p.nec, {}, com1("sim:fault=mute")); });
    auto pty_op = std::async(std::launch::async, [&] {
        SimOnPty sim(p.sim, {"--optime=" + format("%.3f", optime)});
        const double before = sim.cpu_s();
        const Outcome o = device_operation(p.ibm, sim.path(), optime);
        return std::make_pair(o, sim.cpu_s() - before);
    });
    TempDir images;
    if (!make_images(images, paced_size)) {
        std::fprintf(stderr, "programs: cannot write the images\n");
        return 1;
    }
    const char* six = "LB LH LS SB SH SS";  // the loads first: the saves save what they loaded
    std::vector<std::future<std::vector<Row>>> paced;
    for (const Program& program : both) {
        paced.push_back(std::async(std::launch::async, [&, program] {
            TempDir state;
            return paced_rows("1", " ", program, "sim:pace,state=" + state.file("unit"),
                              transfers(images, paced_size, six), paced_size, nullptr, "< 2 % core", 2.0);
        }));
        paced.push_back(std::async(std::launch::async, [&, program] {
            TempDir state;
            SimOnPty sim(p.sim, {"--pace", "--state=" + state.file("unit")});
            return paced_rows("6", " over a pty: ", program, sim.path(), transfers(images, paced_size, six),
                              paced_size, &sim, "< 0.5 % core", 0.5);
        }));
        // The same through the line that keeps its own pace, which mxc_nec's 2-s transmit wait needs
        // on a pty: the kernel would otherwise hold a small upload for longer than that.
        paced.push_back(std::async(std::launch::async, [&, program] {
            TempDir state;
            SimOnPty sim(p.sim, {"--pace", "--state=" + state.file("unit")});
            return paced_rows("6", " over a pty?pace: ", program, sim.path() + "?pace",
                              transfers(images, paced_size, six), paced_size, &sim, "< 0.5 % core", 0.5);
        }));
    }

    std::vector<Row> rows = unpaced();
    memory_rows(p, rows);

    const int n = quick ? 3 : 5;
    for (const Program& program : both) {
        rows.push_back(
            command_time(program.name + ", short request (BS0), per command", program.path, "BS0", n));
        rows.push_back(command_time(program.name + ", long request (C), per command", program.path, "C", n));
        rows.push_back(command_time(program.name + ", dump of 256 bytes (D0,FF), per command", program.path,
                                    "D0,FF", n));
    }

    const Outcome io = ibm_op.get();
    const Outcome no = nec_op.get();
    const auto [po, sim_cpu] = pty_op.get();
    const Outcome im = ibm_mute.get();
    const Outcome nm = nec_mute.get();
    rows.push_back(cpu_share("mxc_ibm, W of a 27C040", io, 0));
    rows.push_back(cpu_share("mxc_nec, W of a 27C040", no, 0));
    rows.push_back(cpu_share("mxc_ibm over a pty, W of a 27C040", po, 0));
    rows.push_back(cpu_share("  the same, controller and mx40sim together", po, 0, sim_cpu));
    rows.push_back(cpu_share("mxc_ibm, reply wait that times out", im, 1));
    rows.push_back(cpu_share("mxc_nec, reply wait that times out", nm, 1));
    for (auto& stream : paced)
        for (Row& row : stream.get()) rows.push_back(row);
    // Alone, after the rest, so that nothing else shares the machine with its 32 processes.
    rows.push_back(sixteen_units(p));
    for (const Program& program : both)
        for (const auto accepter :
             {testing_host::Ser2netRelay::Accepter::rfc2217, testing_host::Ser2netRelay::Accepter::tcp})
            rows.push_back(through_ser2net(p, program, accepter, false));
    for (const Program& program : both)
        rows.push_back(through_ser2net(p, program, testing_host::Ser2netRelay::Accepter::rfc2217, true));

    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.number < b.number; });
    print_table(rows);
    std::printf("%.0f s in all; load average %s at the end\n",
                std::chrono::duration<double>(Clock::now() - began).count(), load_average().c_str());
    return 0;
}
