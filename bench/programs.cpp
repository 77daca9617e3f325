// The performance table: the real programs against the simulator, each figure beside its goal.
//
//   build/bench/programs [--build DIR] [--quick]
//
// Starts build/mxc_ibm and build/mxc_nec in a pseudo-terminal of their own (so that they have a
// keyboard and a screen, as an operator's run has), against the simulator in the same process
// (MXC_COM1=sim:...) and against build/mx40sim --pty. What waits for long runs side by side (a device
// operation of about 30 s, a reply wait that times out after 32.8 s, the paced transfers) while the
// rest is measured one run at a time. --quick shortens the device operation to about 8 s (the figure
// is processor time per second of waiting, so it means the same) and the paced images to 8 KiB.
//
// Rows:
//   1  paced 38400 bit/s, 64 KiB: LB LH LS SB SH SS, the line's limit (bytes x 10 / 38400) over the time
//   2  unpaced cable, 512 KiB, both programs: LB and SB, a raw copy of as many bytes through the
//      cable over the time (LB less the unit's 20 ms of settling after the last byte, a pause of the
//      unit's as the link pauses are the protocol's); and processor seconds per MiB. Each the fastest
//      of three runs, the raw copy as well.
//   3  processor share while a device operation runs and while a reply wait times out
//   4  peak memory of the controller for 4 KiB and 512 KiB transfers (over mx40sim --pty, so that the
//      unit's buffer RAM is not counted), and its growth between them
//   5  time per command beyond its pauses (100 ms before a link command, 200 ms after it)
//   6  row 1 over mx40sim --pty --pace: a real termios line through the kernel
//
// Processor figures are what the kernel charged the process (user and system, every thread), taken
// from wait4 once it has ended. Row 3 includes the start-up, so it is an upper bound; the transfer
// rows take away a run that only connects and quits. Time per command is the difference between a
// run of N and one of 4N commands, divided by 3N, less the pauses. The transfer rows count the bytes
// of the file as the bytes on the wire, and say "not yet" while the programs lack the file commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/cable.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLinkPausesMs = 100 + 200;  // before and after every link command
// The unit's final status of an upload comes no sooner than this after the stream's last byte: a
// pause of the unit's, like the link pauses not the controller's to shorten.
constexpr double kUnitSettleMs = 20;

// ---- running a program

struct Outcome {
    bool started = false;
    int status = -1;  // the exit status, or -1 when the program did not end by itself
    double wall_s = 0;
    double cpu_s = 0;  // user + system of the whole process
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

// Reads the terminal and the error pipe until both have ended.
void drain(int master, int err_fd, Outcome* outcome) {
    pollfd fds[2] = {{master, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&outcome->screen, &outcome->err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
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
    std::thread reader(drain, master, err_pipe[0], &outcome);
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
    outcome.max_rss_kib = usage.ru_maxrss;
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
        start_ = Clock::now();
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
    const std::string& path() const { return path_; }
    // Ends it; the CPU it used over its whole life.
    double stop() {
        if (pid_ <= 0) return cpu_s_;
        kill(pid_, SIGTERM);
        int status = 0;
        rusage usage{};
        while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        cpu_s_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        wall_s_ = std::chrono::duration<double>(Clock::now() - start_).count();
        return cpu_s_;
    }
    double wall_s() const { return wall_s_; }

  private:
    pid_t pid_ = -1;
    std::string path_;
    Clock::time_point start_;
    double cpu_s_ = 0;
    double wall_s_ = 0;
};

// ---- the table

enum class Goal { below, at_least };

struct Row {
    std::string number;
    std::string what;
    std::string measured;  // with its unit
    std::string goal;      // with its unit
    std::optional<double> ratio;
    Goal kind = Goal::below;
    double limit = 1;  // the ratio the goal asks for
    std::string note;  // instead of a verdict: why there is no figure
};

std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

std::string verdict(const Row& row) {
    if (!row.note.empty()) return row.note;
    if (!row.ratio) return "FAILED to measure";
    const bool met = row.kind == Goal::below ? *row.ratio < row.limit : *row.ratio >= row.limit;
    return met ? "met" : "NOT MET";
}

void print_table(const std::vector<Row>& rows) {
    std::printf("%-3s %-58s %16s %12s %7s\n", "row", "what", "measured", "goal", "ratio");
    for (const Row& row : rows) {
        const std::string ratio = row.ratio ? format("%.3f", *row.ratio) : "-";
        std::printf("%-3s %-58s %16s %12s %7s  %s\n", row.number.c_str(), row.what.c_str(),
                    row.measured.c_str(), row.goal.c_str(), ratio.c_str(), verdict(row).c_str());
    }
    std::printf(
        "ratio: for a \"<\" goal the figure over the goal, met below 1; for a \">=\" goal the yardstick's\n"
        "time (the line's limit, the raw copy) over the figure, met at or above the goal.\n");
}

Row make_row(const std::string& number, const std::string& what, const std::string& goal) {
    Row row;
    row.number = number;
    row.what = what;
    row.measured = "-";
    row.goal = goal;
    return row;
}

// ---- the environments the programs run in

struct Programs {
    std::string ibm, nec, sim;
};

using Env = std::vector<std::pair<std::string, std::string>>;

Env com1(const std::string& value) {
    return {{"MXC_COM1", value}, {"LANG", "C"}, {"MX40", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}};
}

// A directory of its own for the files of a run, removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "mx40benchXXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// ---- rows 3 and 5: waits and commands

// The share of one core a waiting program used.
Row cpu_share(const std::string& what, const Outcome& o, int want_status, double extra_cpu_s = 0) {
    Row row = make_row("3", what, "< 1 % core");
    if (!o.started || o.status != want_status) {
        row.note = "FAILED: exit status " + std::to_string(o.status) + " " + o.err.substr(0, 60);
        return row;
    }
    const double percent = 100.0 * (o.cpu_s + extra_cpu_s) / o.wall_s;
    row.measured = format("%.3f %% core", percent);
    row.ratio = percent / 1.0;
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
    return (*many - *few) / (3.0 * n) - kLinkPausesMs;
}

Row command_time(const std::string& what, const std::string& program, const std::string& command, int n) {
    Row row = make_row("5", what, "< 5 ms");
    const auto ms = per_command_ms(program, "sim:optime=0", command, n);
    if (!ms) {
        row.note = "FAILED: a run did not succeed";
        return row;
    }
    row.measured = format("%.2f ms", *ms);
    row.ratio = std::max(0.0, *ms) / 5.0;
    return row;
}

// ---- rows 1, 2, 4 and 6: transfers

// A buffer image of `size` bytes that is not all alike.
std::string image_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

std::string hex_byte(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Intel HEX records of 16 bytes with CR LF, as the save writes them (no address above FFFFh here).
std::string intel_hex(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + at);
        std::string record = ":" + hex_byte(static_cast<unsigned>(n)) +
                             hex_byte(static_cast<unsigned>(at >> 8)) + hex_byte(static_cast<unsigned>(at)) +
                             "00";
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(bytes[at + i]);
            sum += b;
            record += hex_byte(b);
        }
        text += record + hex_byte(0x100 - (sum & 0xFF)) + "\r\n";
    }
    return text + ":00000001FF\r\n";
}

// Motorola S1 records of 16 bytes after an S0 header, ending with S9, with CR LF.
std::string motorola_s(const std::string& bytes) {
    std::string text = "S00600004844521B\r\n";
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        unsigned sum = static_cast<unsigned>(n + 3 + (at >> 8) + at);
        std::string record = "S1" + hex_byte(static_cast<unsigned>(n + 3)) +
                             hex_byte(static_cast<unsigned>(at >> 8)) + hex_byte(static_cast<unsigned>(at));
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(bytes[at + i]);
            sum += b;
            record += hex_byte(b);
        }
        text += record + hex_byte(~sum) + "\r\n";
    }
    return text + "S9030000FC\r\n";
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::uintmax_t file_size(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// One transfer of the six: the command that runs it and the file whose bytes cross the line.
struct Transfer {
    std::string name;  // "LB", ..., "SS"
    std::string command;
    std::string file;
};

std::vector<Transfer> transfers(const TempDir& dir, std::size_t size, const std::string& which) {
    char end[16];
    std::snprintf(end, sizeof end, "%zX", size - 1);
    std::vector<Transfer> all = {
        {"LB", "LB" + dir.file("image.bin"), dir.file("image.bin")},
        {"LH", "LH" + dir.file("image.hex"), dir.file("image.hex")},
        {"LS", "LS" + dir.file("image.mot"), dir.file("image.mot")},
        {"SB", "SB" + dir.file("out.bin") + ",0," + end, dir.file("out.bin")},
        {"SH", "SH" + dir.file("out.hex") + ",0," + end, dir.file("out.hex")},
        {"SS", "SS" + dir.file("out.mot") + ",0," + end, dir.file("out.mot")},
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

// What one transfer took, against a run that only connects and quits.
struct Measured {
    std::string failure;   // empty when measured
    bool not_yet = false;  // the program does not know the file commands yet
    double seconds = 0;    // beyond the start-up, the quit and the command's pauses
    double cpu_s = 0;      // beyond those of the bare run
    double bytes = 0;      // on the wire, taken as the bytes of the file
    long max_rss_kib = 0;
};

Measured measure_transfer(const std::string& program, const std::string& com,
                          const std::vector<std::string>& rate, const Transfer& t, const Outcome& bare) {
    Measured m;
    std::vector<std::string> args = rate;
    args.push_back(t.command);
    args.push_back("Q");
    const Outcome o = run(program, args, com1(com));
    if (o.err.find("Command is Error.") != std::string::npos) {
        m.not_yet = true;
        return m;
    }
    if (!o.started || o.status != 0) {
        m.failure = "FAILED: exit status " + std::to_string(o.status) + " " + o.err.substr(0, 50);
        return m;
    }
    m.seconds = o.wall_s - bare.wall_s - kLinkPausesMs / 1000.0;
    m.cpu_s = o.cpu_s - bare.cpu_s;
    m.bytes = static_cast<double>(file_size(t.file));
    m.max_rss_kib = o.max_rss_kib;
    return m;
}

Row transfer_row(const std::string& number, const std::string& what, const Measured& m,
                 const std::string& goal) {
    Row row = make_row(number, what, goal);
    if (m.not_yet) row.note = "not yet: needs the file commands";
    if (!m.failure.empty()) row.note = m.failure;
    return row;
}

// Rows 1 and 6: each transfer at 38400 bit/s, paced, against the line's limit.
void paced_rows(const std::string& number, const std::string& where, const std::string& program,
                const std::string& com, const std::vector<Transfer>& list, std::size_t size,
                std::vector<Row>& rows) {
    const std::vector<std::string> rate = {"-S38400"};
    std::vector<std::string> bare_args = rate;
    bare_args.push_back("Q");
    const Outcome bare = run(program, bare_args, com1(com));
    for (const Transfer& t : list) {
        const Measured m = measure_transfer(program, com, rate, t, bare);
        Row row = transfer_row(
            number, where + t.name + format(" of %.0f KiB at 38400, vs the line's limit", size / 1024.0), m,
            ">= 0.97");
        if (row.note.empty()) {
            const double limit_s = m.bytes * 10 / 38400;
            row.measured = format("%.2f s", m.seconds) + format(" / %.2f", limit_s);
            row.ratio = limit_s / m.seconds;
            row.kind = Goal::at_least;
            row.limit = 0.97;
        }
        rows.push_back(row);
    }
}

// Of a few runs the fastest, as a run on a shared machine is slowed by whatever else runs, never
// sped up: a failed run, or a program without the command, wins so that it is reported.
constexpr int kFastestOf = 3;

template <typename Once, typename Failed, typename Seconds>
auto fastest(Once once, Failed failed, Seconds seconds) {
    auto best = once();
    for (int i = 1; i < kFastestOf && !failed(best); ++i) {
        auto next = once();
        if (failed(next) || seconds(next) < seconds(best)) best = std::move(next);
    }
    return best;
}

Outcome fastest_run(const std::string& program, const std::vector<std::string>& args,
                    const std::string& com) {
    return fastest([&] { return run(program, args, com1(com)); },
                   [](const Outcome& o) { return !o.started || o.status != 0; },
                   [](const Outcome& o) { return o.wall_s; });
}

Measured fastest_transfer(const std::string& program, const std::string& com, const Transfer& t,
                          const Outcome& bare) {
    return fastest([&] { return measure_transfer(program, com, {}, t, bare); },
                   [](const Measured& m) { return !m.failure.empty() || m.not_yet; },
                   [](const Measured& m) { return m.seconds; });
}

// Row 2: LB and SB of 512 KiB on the unpaced cable, against a raw copy and per MiB of processor; each
// the fastest of a few runs, as the raw copy is.
void unpaced_rows(const std::string& name, const std::string& program, const std::string& com,
                  const std::vector<Transfer>& list, double raw_s, std::vector<Row>& rows) {
    const Outcome bare = fastest_run(program, {"Q"}, com);
    for (const Transfer& t : list) {
        Measured m = fastest_transfer(program, com, t, bare);
        const bool upload = t.name[0] == 'L';
        if (upload) m.seconds -= kUnitSettleMs / 1000.0;
        const std::string what = name + ": " + t.name + " of 512 KiB unpaced";
        Row speed =
            transfer_row("2", what + (upload ? " less settling" : "") + " vs a raw copy", m, ">= 0.5");
        Row cpu = transfer_row("2", what + ", processor per MiB", m, "< 0.5 s/MiB");
        if (speed.note.empty()) {
            speed.measured = format("%.3f", m.seconds) + format(" / %.3f s", raw_s);
            speed.ratio = raw_s / m.seconds;
            speed.kind = Goal::at_least;
            speed.limit = 0.5;
            const double mib = m.bytes / (1024.0 * 1024.0);
            cpu.measured = format("%.3f s/MiB", m.cpu_s / mib);
            cpu.ratio = m.cpu_s / mib / 0.5;
        }
        rows.push_back(speed);
        rows.push_back(cpu);
    }
}

// Row 4: the controller's peak memory over mx40sim --pty (so that the unit's own memory is not
// counted), for 4 KiB and 512 KiB.
void memory_rows(const Programs& p, std::vector<Row>& rows) {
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
            const Measured m = measure_transfer(p.ibm, sim.path(), {}, transfers(dir, size, name)[0], bare);
            if (m.not_yet) note = "not yet: needs the file commands";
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
            row.ratio = std::max(peak[0], peak[1]) / 1024.0 / 8.0;
            flat.measured = format("%.2f MiB", (peak[1] - peak[0]) / 1024.0);
            flat.ratio = std::max(0L, peak[1] - peak[0]) / 1024.0 / 1.0;
        }
        rows.push_back(row);
        rows.push_back(flat);
    }
}

// The yardstick of row 2: 512 KiB through the in-process cable, written as fast as it takes them and
// read by the unit's end, with nothing else on either side.
double raw_cable_copy_once_s(std::size_t bytes) {
    sim::Cable cable(sim::Cable::Config{});
    std::thread unit([&] {
        for (std::size_t got = 0; got < bytes;) {
            const int b = cable.read(Clock::now() + std::chrono::seconds(5));
            if (b < 0) return;
            ++got;
        }
    });
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < bytes; ++i) {
        while (!cable.cts() || !cable.tx_ready()) std::this_thread::yield();
        cable.write_byte(static_cast<std::uint8_t>(i));
    }
    unit.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double raw_cable_copy_s(std::size_t bytes) {
    return fastest([&] { return raw_cable_copy_once_s(bytes); }, [](double) { return false; },
                   [](double s) { return s; });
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
    const bool quick = has_flag(argc, argv, "--quick");
    // 27C040: 512 Ki cells at 50 us is 26.2 s at optime 1.
    const double optime = quick ? 0.3 : 1.15;
    const std::size_t paced_size = quick ? 8 * 1024 : 64 * 1024;
    std::printf("mx40 performance, programs from %s%s\n", dir.c_str(), quick ? " (quick)" : "");

    // What takes long runs side by side: the waits, and the paced transfers in and over mx40sim.
    auto ibm_op = std::async(std::launch::async, [&] { return device_operation(p.ibm, "sim", optime); });
    auto nec_op = std::async(std::launch::async, [&] { return device_operation(p.nec, "sim", optime); });
    auto ibm_mute = std::async(std::launch::async, [&] { return run(p.ibm, {}, com1("sim:fault=mute")); });
    auto nec_mute = std::async(std::launch::async, [&] { return run(p.nec, {}, com1("sim:fault=mute")); });
    auto pty_op = std::async(std::launch::async, [&] {
        SimOnPty sim(p.sim, {"--optime=" + format("%.3f", optime)});
        const Outcome o = device_operation(p.ibm, sim.path(), optime);
        return std::make_pair(o, sim.stop());
    });
    TempDir images;
    if (!make_images(images, paced_size)) {
        std::fprintf(stderr, "programs: cannot write the images\n");
        return 1;
    }
    const char* six = "LB LH LS SB SH SS";  // the loads first: the saves save what they loaded
    auto paced_in_process = std::async(std::launch::async, [&] {
        TempDir state;
        std::vector<Row> rows;
        paced_rows("1", "", p.ibm, "sim:pace,state=" + state.file("unit"), transfers(images, paced_size, six),
                   paced_size, rows);
        return rows;
    });
    auto paced_over_pty = std::async(std::launch::async, [&] {
        TempDir state;
        SimOnPty sim(p.sim, {"--pace", "--state=" + state.file("unit")});
        std::vector<Row> rows;
        paced_rows("6", "mx40sim --pty: ", p.ibm, sim.path(), transfers(images, paced_size, six), paced_size,
                   rows);
        return rows;
    });

    std::vector<Row> rows;
    {
        TempDir big;
        if (make_images(big, 512 * 1024)) {
            const double raw_s = raw_cable_copy_s(512 * 1024);
            for (const auto& [name, path] : {std::pair{"mxc_ibm", p.ibm}, std::pair{"mxc_nec", p.nec}}) {
                TempDir state;
                unpaced_rows(name, path, "sim:state=" + state.file("unit"),
                             transfers(big, 512 * 1024, "LB SB"), raw_s, rows);
            }
        }
    }
    memory_rows(p, rows);

    const int n = quick ? 3 : 5;
    for (const char* program : {"mxc_ibm", "mxc_nec"}) {
        const std::string& path = std::string(program) == "mxc_ibm" ? p.ibm : p.nec;
        rows.push_back(
            command_time(std::string(program) + ", short request (BS0), per command", path, "BS0", n));
        rows.push_back(command_time(std::string(program) + ", long request (C), per command", path, "C", n));
        rows.push_back(command_time(std::string(program) + ", dump of 256 bytes (D0,FF), per command", path,
                                    "D0,FF", n));
    }

    const Outcome io = ibm_op.get();
    const Outcome no = nec_op.get();
    const auto [po, sim_cpu] = pty_op.get();
    const Outcome im = ibm_mute.get();
    const Outcome nm = nec_mute.get();
    rows.push_back(cpu_share("mxc_ibm, W of a 27C040 (" + format("%.1f s", io.wall_s) + ")", io, 0));
    rows.push_back(cpu_share("mxc_nec, W of a 27C040 (" + format("%.1f s", no.wall_s) + ")", no, 0));
    rows.push_back(cpu_share("mxc_ibm over mx40sim --pty, W (" + format("%.1f s", po.wall_s) + ")", po, 0));
    rows.push_back(cpu_share("  the same, controller and mx40sim together", po, 0, sim_cpu));
    rows.push_back(
        cpu_share("mxc_ibm, reply wait that times out (" + format("%.1f s", im.wall_s) + ")", im, 1));
    rows.push_back(
        cpu_share("mxc_nec, reply wait that times out (" + format("%.1f s", nm.wall_s) + ")", nm, 1));
    for (auto* paced : {&paced_in_process, &paced_over_pty})
        for (Row& row : paced->get()) rows.push_back(row);

    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.number < b.number; });
    print_table(rows);
    return 0;
}
