// mx40gang at scale: one job on many units at once, each unit its own mx40sim paced at 38400 bit/s.
//
//   build/bench/gang [--build DIR] [--quick]
//
// Rows:
//   1  the job (T27, LB of 64 KiB, W and V, at -S38400, optime 0) on one unit over RFC 2217, then on
//      64 units over RFC 2217 (mx40sim --rfc2217=0 --pace), on 64 over ptys (mx40sim --pty --pace)
//      and on 256 over RFC 2217: every unit's LB against its line's limit (the slowest and the
//      median), the processor share of mx40gang and its workers together (the simulators counted
//      apart), the peak memory of a worker and of mx40gang itself
//   2  the time from mx40gang's start to every unit's first request (job T27, with --trace), for
//      one unit and for 64 and 256 at once
//
// mx40gang runs with --json into a pipe, as a program that watches a line would run it. A unit's
// transfer time is what its LB's command_end says less the 100 ms pause before a link command and
// the unit's 20 ms of settling after the last byte (pauses of the protocol and the unit); the line's
// limit is the bytes of the request ("LB65536,0" CR LF), the data and the two replies ("01" and "00"
// with CR LF) at 10 bits a byte. The processor time of mx40gang and its workers is the whole
// process tree's, from wait4 (mx40gang reaps its workers, so their times are in its children's);
// mx40gang's own share is the sum of its threads' schedstat seen last before it ended, the workers'
// the rest. The share is of mx40gang's whole run, start to end. The simulators are the bench's own
// children, measured from their schedstat before and after. Peak memory is VmHWM of
// /proc/PID/status, looked at every 100 ms; it counts the pages of the program and the libraries
// that the workers share.
//
// A unit's first request: the link trace's zero is the moment the trace file was made (its birth
// time, statx), and the first line sent ("> ") is timed from there; the start is the moment the
// bench spawned mx40gang. --quick: 8 KiB images instead of 64 KiB (the figures are per unit and per
// second, so they mean the same; the fixed pauses weigh more in the share).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "support/sim_process.h"

extern char** environ;

namespace {

using namespace bench_kit;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 38400;
constexpr double kBitsPerByte = 10;
constexpr double kPauseBeforeS = 0.1;  // before every link command
constexpr double kUnitSettleS = 0.02;  // the unit's final status of an upload comes no sooner
constexpr double kUploadRepliesBytes = 4 + 4;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    return format("%.1f", one) + format(" %.1f", five) + format(" %.1f", fifteen);
}

// ---- what /proc says of a running process

std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> pids;
    for (long p; in >> p;) pids.push_back(static_cast<pid_t>(p));
    return pids;
}

// ---- one run of mx40gang

struct GangRun {
    bool started = false;
    int status = -1;
    double wall_s = 0;
    double tree_cpu_s = 0;  // mx40gang and its workers, from wait4
    double own_cpu_s = 0;   // mx40gang's own threads, last seen
    long own_peak_kib = 0;
    std::map<pid_t, long> worker_peak_kib;
    std::chrono::system_clock::time_point start{};
    std::string events;  // standard output: JSON Lines
    std::string err;
};

GangRun run_gang(const std::string& program, const std::vector<std::string>& args) {
    GangRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    run.start = std::chrono::system_clock::now();
    const Clock::time_point began = Clock::now();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }
    run.started = true;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.events, &run.err};
    Clock::time_point next_look = Clock::now();
    for (int open = 2; open > 0;) {
        if (Clock::now() >= next_look) {
            next_look += std::chrono::milliseconds(100);
            if (const double own = process_cpu_s(pid); own > 0) run.own_cpu_s = own;
            if (const long peak = peak_memory_kib(pid); peak > 0) run.own_peak_kib = peak;
            for (const pid_t worker : children_of(pid))
                if (const long peak = peak_memory_kib(worker); peak > 0) run.worker_peak_kib[worker] = peak;
        }
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall_s = std::chrono::duration<double>(Clock::now() - began).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.tree_cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

// ---- reading the events

// The text of member `name` in a JSON line, as written (a string without its quotes).
std::string member(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    std::size_t from = at + key.size();
    if (from < line.size() && line[from] == '"') {
        const std::size_t end = line.find('"', from + 1);
        return line.substr(from + 1, end - from - 1);
    }
    const std::size_t end = line.find_first_of(",}", from);
    return line.substr(from, end - from);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---- the simulators

enum class Kind { rfc2217, pty };

struct Sims {
    std::vector<std::unique_ptr<testing_host::SimProcess>> all;
    std::vector<double> cpu_before;
    std::string failure;

    Sims(const std::string& program, Kind kind, int count) {
        for (int i = 0; i < count && failure.empty(); ++i) {
            all.push_back(std::make_unique<testing_host::SimProcess>());
            const bool ok =
                kind == Kind::rfc2217
                    ? all.back()->start_with(program.c_str(), {"--rfc2217=0", "--pace", "--optime=0"})
                    : all.back()->start(program.c_str(), {"--pace", "--optime=0"});
            if (!ok) failure = "mx40sim " + std::to_string(i) + " did not start";
        }
        for (const auto& sim : all) cpu_before.push_back(process_cpu_s(sim->pid()));
    }
    double cpu_used_s() const {
        double used = 0;
        for (std::size_t i = 0; i < all.size(); ++i) used += process_cpu_s(all[i]->pid()) - cpu_before[i];
        return used;
    }
};

std::vector<std::string> unit_arguments(const Sims& sims) {
    std::vector<std::string> units;
    for (std::size_t i = 0; i < sims.all.size(); ++i)
        units.push_back(std::string("u").append(std::to_string(i)).append("=").append(sims.all[i]->path()));
    return units;
}

// ---- row 1: the job on many units

struct Programs {
    std::string gang, sim;
};

void print_heading() {
    std::printf("%-3s %-38s %6s %15s %9s %22s %8s %14s %s\n", "row", "what", "passed", "LB slowest/median",
                "of limit", "processor, all/own", "sims", "peak worker", "verdict");
}

void job_row(const Programs& p, Kind kind, int count, std::size_t size) {
    const std::string what = std::to_string(count) + (count == 1 ? " unit" : " units") +
                             (kind == Kind::rfc2217 ? " over RFC 2217" : " over ptys") +
                             format(", LB of %.0f KiB", static_cast<double>(size) / 1024);
    auto failed = [&](const std::string& why) {
        std::printf("%-3s %-38s FAILED: %s\n", "1", what.c_str(), why.c_str());
        std::fflush(stdout);
    };
    TempDir dir;
    std::ofstream(dir.file("img.bin"), std::ios::binary) << image_bytes(size);
    Sims sims(p.sim, kind, count);
    if (!sims.failure.empty()) return failed(sims.failure);
    char end[16];
    std::snprintf(end, sizeof end, "%zX", size - 1);
    std::vector<std::string> args{"--json", "-S" + std::to_string(kRate), "--logs", dir.file("run")};
    for (const std::string& unit : unit_arguments(sims)) args.push_back(unit);
    for (const std::string& command : {std::string("--"), std::string("T27"), "LB" + dir.file("img.bin"),
                                       "W0," + std::string(end), "V0," + std::string(end)})
        args.push_back(command);
    const GangRun run = run_gang(p.gang, args);
    const double sims_cpu = sims.cpu_used_s();
    if (!run.started) return failed("mx40gang did not start");

    const std::string request = "LB" + std::to_string(size) + ",0\r\n";
    const double limit_s =
        (static_cast<double>(request.size()) + kUploadRepliesBytes + static_cast<double>(size)) *
        kBitsPerByte / kRate;
    std::vector<double> fractions;
    int passed = 0;
    for (const std::string& line : lines_of(run.events)) {
        const std::string event = member(line, "event");
        if (event == "unit_end" && member(line, "result") == "passed") ++passed;
        if (event == "command_end" && member(line, "command").rfind("LB", 0) == 0 &&
            member(line, "code") == "253")
            fractions.push_back(limit_s /
                                (std::atof(member(line, "seconds").c_str()) - kPauseBeforeS - kUnitSettleS));
    }
    if (fractions.empty())
        return failed("exit status " + std::to_string(run.status) +
                      ", no load ended: " + run.err.substr(0, 80));
    const double slowest = *std::min_element(fractions.begin(), fractions.end());
    const double tree_share = 100 * run.tree_cpu_s / run.wall_s;
    const double own_share = 100 * run.own_cpu_s / run.wall_s;
    std::vector<double> peaks;
    for (const auto& [pid, kib] : run.worker_peak_kib) peaks.push_back(static_cast<double>(kib) / 1024);
    const double peak_max = peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end());

    std::vector<std::string> missed;
    if (passed != count || run.status != 0) missed.push_back("not all passed");
    if (slowest < 0.97) missed.push_back("line < 0.97");
    if (tree_share > 10) missed.push_back("processor > 10 %");
    const std::string verdict = missed.empty() ? "met" : "NOT MET: " + [&] {
        std::string all;
        for (const std::string& m : missed) all += (all.empty() ? "" : ", ") + m;
        return all;
    }();
    std::printf(
        "%-3s %-38s %6s %15s %9s %22s %8s %14s %s\n", "1", what.c_str(),
        (std::to_string(passed) + "/" + std::to_string(count)).c_str(),
        (format("%.3f", slowest) + format(" / %.3f", median(fractions))).c_str(),
        format("%.2f s", limit_s).c_str(),
        (format("%.2f", tree_share) + format(" / %.2f %% core", own_share)).c_str(),
        format("%.1f %%", 100 * sims_cpu / run.wall_s).c_str(),
        (format("%.1f MiB", peak_max) + format(" (%.1f)", static_cast<double>(run.own_peak_kib) / 1024))
            .c_str(),
        verdict.c_str());
    std::printf("      mx40gang ran %.2f s; %.2f s of processor in all, %.3f s its own; workers seen: %zu\n",
                run.wall_s, run.tree_cpu_s, run.own_cpu_s, peaks.size());
    std::fflush(stdout);
}

// ---- row 2: the first request

// The time from the start to each unit's first request, in seconds; empty with *failure.
std::vector<double> first_requests(const Programs& p, int count, std::string* failure) {
    TempDir dir;
    Sims sims(p.sim, Kind::rfc2217, count);
    if (!sims.failure.empty()) {
        *failure = sims.failure;
        return {};
    }
    std::vector<std::string> args{"--json", "--trace", "-S" + std::to_string(kRate), "--logs",
                                  dir.file("run")};
    for (const std::string& unit : unit_arguments(sims)) args.push_back(unit);
    args.push_back("--");
    args.push_back("T27");
    const GangRun run = run_gang(p.gang, args);
    if (run.status != 0) {
        *failure = "exit status " + std::to_string(run.status) + ": " + run.err.substr(0, 80);
        return {};
    }
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const std::string trace = dir.file("run/u" + std::to_string(i) + ".trace");
        struct statx sx {};
        if (statx(AT_FDCWD, trace.c_str(), 0, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0) {
            *failure = "no birth time of " + trace;
            return {};
        }
        const auto born = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(sx.stx_btime.tv_sec) + std::chrono::nanoseconds(sx.stx_btime.tv_nsec)));
        std::ifstream in(trace);
        std::optional<double> sent;
        for (std::string line; !sent && std::getline(in, line);) {
            double at = 0;
            char way[4] = {};
            if (std::sscanf(line.c_str(), " %lf %3s", &at, way) == 2 && std::strcmp(way, ">") == 0) sent = at;
        }
        if (!sent) {
            *failure = "nothing sent in " + trace;
            return {};
        }
        times.push_back(std::chrono::duration<double>(born - run.start).count() + *sent);
    }
    return times;
}

void first_request_rows(const Programs& p, int many) {
    std::string failure;
    const std::vector<double> one = first_requests(p, 1, &failure);
    if (one.empty()) {
        std::printf("%-3s first request, 1 unit: FAILED: %s\n", "2", failure.c_str());
        return;
    }
    std::printf("%-3s %-38s %.3f s\n", "2", "first request, 1 unit", one[0]);
    for (const int count : {many, 256}) {
        const std::vector<double> times = first_requests(p, count, &failure);
        const std::string what = "first request, " + std::to_string(count) + " units, last/median";
        if (times.empty()) {
            std::printf("%-3s %-38s FAILED: %s\n", "2", what.c_str(), failure.c_str());
            continue;
        }
        const double last = *std::max_element(times.begin(), times.end());
        std::printf("%-3s %-38s %.3f / %.3f s, %+.3f s beside one unit's: %s\n", "2", what.c_str(), last,
                    median(times), last - one[0],
                    last - one[0] <= 1.0 ? "met (within 1 s)" : "NOT MET (over 1 s)");
        std::fflush(stdout);
    }
}

std::string program_dir(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--build") == 0) return argv[i + 1];
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "build" : self.parent_path().parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = program_dir(argc, argv);
    const Programs p{dir + "/mx40gang", dir + "/mx40sim"};
    for (const std::string& program : {p.gang, p.sim}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "gang: %s is missing (build it first, or give --build DIR)\n",
                         program.c_str());
            return 1;
        }
    }
    bool quick = false;
    for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "--quick") == 0;
    const std::size_t size = quick ? 8 * 1024 : 64 * 1024;
    // Each unit has mx40sim and a worker, and the bench holds a pipe to each simulator.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::printf("mx40gang at scale, programs from %s%s; %ld processors, load average %s at the start\n",
                dir.c_str(), quick ? " (quick)" : "", sysconf(_SC_NPROCESSORS_ONLN), load_average().c_str());
    std::printf(
        "goals: LB >= 0.97 of the line's limit, mx40gang and its workers < 10 %% of one core, 256 "
        "complete, first request within 1 s of one unit's\n");
    const Clock::time_point began = Clock::now();
    print_heading();
    job_row(p, Kind::rfc2217, 1, size);
    job_row(p, Kind::rfc2217, 64, size);
    job_row(p, Kind::pty, 64, size);
    job_row(p, Kind::rfc2217, 256, size);
    first_request_rows(p, 64);
    std::printf(
        "processor: the share of one core over mx40gang's run, all (mx40gang and its workers) / "
        "mx40gang's own; sims: the simulators' share, apart;\npeak worker: the largest VmHWM of a "
        "worker (mx40gang's own in brackets)\n");
    std::printf("%.0f s in all; load average %s at the end\n",
                std::chrono::duration<double>(Clock::now() - began).count(), load_average().c_str());
    return 0;
}
