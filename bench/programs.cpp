// The performance table: the real programs against the simulator, each figure beside its goal.
//
//   build/bench/programs [--build DIR] [--quick]
//
// Starts build/mxc_ibm and build/mxc_nec in a pseudo-terminal of their own (so that they have a
// keyboard and a screen, as an operator's run has), against the simulator in the same process
// (MXC_COM1=sim:...) and against build/mx40sim --pty. The rows that wait for long (a device operation
// of about 30 s, a reply wait that times out after 32.8 s) run side by side while the rest is
// measured one run at a time, so the whole table takes about a minute. --quick shortens the device
// operation to about 8 s (the figure is CPU per second of waiting, so it means the same) and leaves
// out the runs over mx40sim.
//
// CPU figures are what the kernel charged the process (user and system, every thread), taken from
// wait4 when it has ended; they include the program's start-up, so they are upper bounds. Time per
// command is the difference between a run of N and a run of 4N commands, divided by 3N, less the
// pauses every link command is given (100 ms before it, 200 ms after it).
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
#include <vector>

#include "sim/cable.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLinkPausesMs = 100 + 200;  // before and after every link command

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
    std::printf("%-3s %-58s %14s %12s %7s  %s\n", "row", "what", "measured", "goal", "ratio", "");
    for (const Row& row : rows) {
        const std::string ratio = row.ratio ? format("%.3f", *row.ratio) : "-";
        std::printf("%-3s %-58s %14s %12s %7s  %s\n", row.number.c_str(), row.what.c_str(),
                    row.measured.c_str(), row.goal.c_str(), ratio.c_str(), verdict(row).c_str());
    }
    std::printf(
        "ratio: measured / goal; a \"<\" goal needs it below 1, a \">=\" goal at or above its limit.\n");
}

Row make_row(const std::string& number, const std::string& what, const std::string& goal) {
    Row row;
    row.number = number;
    row.what = what;
    row.measured = "-";
    row.goal = goal;
    return row;
}

Row not_yet(const std::string& number, const std::string& what, const std::string& goal) {
    Row row = make_row(number, what, goal);
    row.note = "not yet: needs the file commands";
    return row;
}

// ---- the rows

struct Programs {
    std::string ibm, nec, sim;
};

std::vector<std::pair<std::string, std::string>> com1(const std::string& value) {
    return {{"MXC_COM1", value}, {"LANG", "C"}, {"MX40", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}};
}

// Row 3: the share of one core a waiting program uses.
Row cpu_share(const std::string& number, const std::string& what, const Outcome& o, int want_status,
              double extra_cpu_s = 0) {
    Row row = make_row(number, what, "< 1 % core");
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
Outcome device_operation(const std::string& program, const std::string& com, double optime) {
    const std::string options = "optime=" + format("%.3f", optime);
    const std::string value = com == "sim" ? "sim:" + options : com;
    return run(program, {"T29", "W", "Q"}, com1(value));
}

// The time a run of `commands` takes, minus the pauses of its link commands.
std::optional<double> per_command_ms(const std::string& program, const std::string& com,
                                     const std::vector<std::string>& command, int n) {
    auto timed = [&](int count) -> std::optional<double> {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.insert(args.end(), command.begin(), command.end());
        args.push_back("Q");
        const Outcome o = run(program, args, com1(com));
        if (!o.started || o.status != 0) return std::nullopt;
        return o.wall_s * 1000.0;
    };
    const auto few = timed(n);
    const auto many = timed(4 * n);
    if (!few || !many) return std::nullopt;
    const double link_commands = static_cast<double>(3 * n * command.size());
    return (*many - *few) / link_commands - kLinkPausesMs;
}

Row command_time(const std::string& number, const std::string& what, const std::string& program,
                 const std::string& com, const std::vector<std::string>& command, int n) {
    Row row = make_row(number, what, "< 5 ms");
    const auto ms = per_command_ms(program, com, command, n);
    if (!ms) {
        row.note = "FAILED: a run did not succeed";
        return row;
    }
    row.measured = format("%.2f ms", *ms);
    row.ratio = std::max(0.0, *ms) / 5.0;
    return row;
}

// The yardstick of row 2: 512 KiB through the in-process cable, written as fast as it takes them and
// read by the unit's end, with nothing else on either side.
double raw_cable_copy_s(std::size_t bytes) {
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
    std::printf("mx40 performance, programs from %s%s\n", dir.c_str(), quick ? " (quick)" : "");

    // The long waits, side by side.
    auto ibm_op = std::async(std::launch::async, [&] { return device_operation(p.ibm, "sim", optime); });
    auto nec_op = std::async(std::launch::async, [&] { return device_operation(p.nec, "sim", optime); });
    auto ibm_mute = std::async(std::launch::async, [&] { return run(p.ibm, {}, com1("sim:fault=mute")); });
    auto nec_mute = std::async(std::launch::async, [&] { return run(p.nec, {}, com1("sim:fault=mute")); });
    std::future<std::pair<Outcome, double>> pty_op;
    if (!quick) {
        pty_op = std::async(std::launch::async, [&] {
            SimOnPty sim(p.sim, {"--optime=" + format("%.3f", optime)});
            Outcome o = device_operation(p.ibm, sim.path(), optime);
            const double sim_cpu = sim.stop();
            return std::make_pair(o, sim_cpu);
        });
    }

    std::vector<Row> rows;
    rows.push_back(not_yet("1", "paced 38400, 64 KiB: LB LH LS SB SH SS vs line limit", ">= 0.97"));
    const double raw = raw_cable_copy_s(512 * 1024);
    Row raw_row = make_row(
        "2", "unpaced cable, 512 KiB: LB SB vs raw copy (" + format("%.0f ms", raw * 1000) + ")", ">= 0.5");
    raw_row.note = "not yet: needs the file commands";
    rows.push_back(raw_row);
    rows.push_back(not_yet("2", "unpaced cable, 512 KiB: CPU per MiB", "<= 0.5 s/MiB"));

    // Row 5 while the long rows wait.
    const int n = quick ? 3 : 5;
    rows.push_back(
        command_time("5", "mxc_ibm, short request (BS0), per command", p.ibm, "sim:optime=0", {"BS0"}, n));
    rows.push_back(
        command_time("5", "mxc_ibm, long request (C), per command", p.ibm, "sim:optime=0", {"C"}, n));
    rows.push_back(command_time("5", "mxc_ibm, dump of 256 bytes (D0,FF), per command", p.ibm, "sim:optime=0",
                                {"D0,FF"}, n));
    rows.push_back(
        command_time("5", "mxc_nec, short request (BS0), per command", p.nec, "sim:optime=0", {"BS0"}, n));
    rows.push_back(
        command_time("5", "mxc_nec, long request (C), per command", p.nec, "sim:optime=0", {"C"}, n));
    rows.push_back(command_time("5", "mxc_nec, dump of 256 bytes (D0,FF), per command", p.nec, "sim:optime=0",
                                {"D0,FF"}, n));

    const Outcome io = ibm_op.get();
    const Outcome no = nec_op.get();
    rows.push_back(cpu_share("3", "mxc_ibm, W of a 27C040 (" + format("%.1f s", io.wall_s) + ")", io, 0));
    rows.push_back(cpu_share("3", "mxc_nec, W of a 27C040 (" + format("%.1f s", no.wall_s) + ")", no, 0));
    if (!quick) {
        const auto [po, sim_cpu] = pty_op.get();
        rows.push_back(
            cpu_share("3", "mxc_ibm over mx40sim --pty, W (" + format("%.1f s", po.wall_s) + ")", po, 0));
        Row both = cpu_share("3", "  the same, controller and mx40sim together", po, 0, sim_cpu);
        rows.push_back(both);
    }
    const Outcome im = ibm_mute.get();
    const Outcome nm = nec_mute.get();
    rows.push_back(
        cpu_share("3", "mxc_ibm, reply wait that times out (" + format("%.1f s", im.wall_s) + ")", im, 1));
    rows.push_back(
        cpu_share("3", "mxc_nec, reply wait that times out (" + format("%.1f s", nm.wall_s) + ")", nm, 1));

    rows.push_back(not_yet("4", "peak memory, 4 KiB and 512 KiB transfers", "< 8 MiB"));
    rows.push_back(not_yet("6", "paced 38400 over mx40sim --pty: the six transfers", ">= 0.97"));
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.number < b.number; });
    print_table(rows);
    return 0;
}
