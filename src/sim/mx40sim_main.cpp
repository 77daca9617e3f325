// mx40sim: the simulated unit as a program, serving a pseudo-terminal, a real serial port, or
// controllers over TCP (raw or RFC 2217).
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/console.h"
#include "host/manual_page.h"
#include "host/system.h"
#include "line/line_speed.h"
#include "line/raw_8n1.h"
#include "sim/net_port.h"
#include "sim/numbers.h"
#include "sim/options.h"
#include "sim/pty_link.h"
#include "sim/state_file.h"
#include "sim/tty_port.h"
#include "sim/unit.h"

#ifndef MX40_VERSION
#error "MX40_VERSION: the project's version, set by the build"
#endif

namespace {

constexpr const char* usage_text =
    "Usage: mx40sim --pty [OPTION]...\n"
    "       mx40sim --device PATH [--baud=BPS] [OPTION]...\n"
    "       mx40sim --rfc2217=[HOST:]PORT [OPTION]...\n"
    "       mx40sim --tcp=[HOST:]PORT [--baud=BPS] [OPTION]...\n"
    "The simulated Marvix-40 device programmer.\n"
    "\n"
    "  --pty               serve a new pseudo-terminal; its path is the first line of output\n"
    "  --link=PATH         with --pty: make PATH a symbolic link to it, removed at the end\n"
    "  --device PATH       serve a serial port (raw 8N1, RTS/CTS flow control)\n"
    "  --rfc2217=[HOST:]PORT  serve one controller at a time over RFC 2217 (Telnet Com Port\n"
    "                      Control) on HOST (default 127.0.0.1) and PORT (0: a free one); the\n"
    "                      address to use, rfc2217://HOST:PORT, is the first line of output\n"
    "  --tcp=[HOST:]PORT   the same with the bytes as they are; the first line is tcp://HOST:PORT\n"
    "  --baud=BPS          the serial port's rate (default 9600); with --tcp the line's rate for\n"
    "                      --pace, with --rfc2217 the rate until the controller sets one\n"
    "  --state=DIR         keep the unit's memory in DIR across runs\n"
    "  --pace              deliver bytes at the line's rate on a pty or a network: with --pty and\n"
    "                      --rfc2217 the rate the controller set, with --device and --tcp the rate\n"
    "                      of --baud; a real port paces itself, so there it changes nothing\n"
    "  --optime=F          factor on the operation times; 0 makes every operation instant\n"
    "  --device-code=CC    start with the device of hexadecimal code CC selected\n"
    "  --fault=NAME        inject a fault: mute, status=WW:SS, stop-after=N, ignore-rts, cts-off,\n"
    "                      late=MS, late-esc=MS, prompt-final, ignore-idle-esc (may be given\n"
    "                      several times)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "SIGTERM, SIGINT, SIGHUP or SIGQUIT ends it (with --state, keeping what the unit holds).\n"
    "Over the network it listens on the loopback address unless HOST names another; RFC 2217 and\n"
    "raw TCP have no authentication or encryption.\n";

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

int fail(const std::string& text) {
    std::fprintf(stderr, "mx40sim: %s\n", text.c_str());
    return 1;
}

int fail_errno(const std::string& what) {
    return fail(what + ": " + std::strerror(errno));
}

// Raw 8N1 at `bps`, read back; the error text begins with the path.
bool make_raw(int fd, const std::string& path, std::uint32_t bps, bool hardware_flow, std::string* error) {
    termios before{};
    return host::set_raw_8n1(fd, path, host::Raw8n1{.hardware_flow = hardware_flow, .bps = bps}, &before,
                             error);
}

struct Command {
    bool pty = false;
    std::string device;
    std::string link;  // --link=PATH: empty for none
    std::uint32_t baud = 9600;
    int modes = 0;  // how many of --pty, --device, --tcp and --rfc2217 were given
    sim::NetProtocol protocol = sim::NetProtocol::raw;
    std::optional<sim::ListenAddress> listen;  // --tcp or --rfc2217
    sim::Options options;
};

// The scheme of the address mx40sim prints for a network option.
const char* scheme(sim::NetProtocol protocol) {
    return protocol == sim::NetProtocol::rfc2217 ? "rfc2217" : "tcp";
}

// 0 to run, 1 after an error, 2 after --help or --version.
int parse_command(int argc, char** argv, Command& cmd) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string error;
        if (arg == "--help") {
            std::fputs(usage_text, stdout);
            std::printf("\nManual: %s\n", host::manual_command("mx40sim").c_str());
            return 2;
        }
        if (arg == "--version") {
            std::puts("mx40sim " MX40_VERSION " (system ROM 1.00)");
            return 2;
        }
        if (arg == "--pty") {
            cmd.pty = true;
            ++cmd.modes;
        } else if (arg == "--device" || arg.starts_with("--device=")) {
            if (arg == "--device" && i + 1 >= argc) return fail("--device needs the path of a serial port");
            cmd.device = arg == "--device" ? argv[++i] : std::string(arg.substr(9));
            ++cmd.modes;
        } else if (arg.starts_with("--tcp") || arg.starts_with("--rfc2217")) {
            const bool rfc = arg.starts_with("--rfc2217");
            const std::string_view name = rfc ? "--rfc2217" : "--tcp";
            if (arg.size() <= name.size() + 1 || arg[name.size()] != '=')
                return fail(std::string(name) + " needs an address: " + std::string(name) + "=[HOST:]PORT");
            sim::ListenAddress address;
            if (!sim::parse_listen_address(arg.substr(name.size() + 1), address, &error))
                return fail(std::string(name) + ": " + error);
            cmd.protocol = rfc ? sim::NetProtocol::rfc2217 : sim::NetProtocol::raw;
            cmd.listen = address;
            ++cmd.modes;
        } else if (arg == "--link" || arg.starts_with("--link=")) {
            if (arg.size() <= 7) return fail("--link needs a path: --link=PATH");
            cmd.link = arg.substr(7);
        } else if (arg.starts_with("--baud=")) {
            std::uint32_t bps = 0;
            if (!sim::parse_number(arg.substr(7), bps, 10) || host::speed_code(bps) == 0)
                return fail("bad rate in \"" + std::string(arg) + "\"");
            cmd.baud = bps;
        } else if (arg.starts_with("--device-code=")) {
            if (!sim::parse_option("device=" + std::string(arg.substr(14)), cmd.options, &error))
                return fail(error);
        } else if (arg.starts_with("--") && arg.size() > 2) {
            if (!sim::parse_option(arg.substr(2), cmd.options, &error)) return fail(error);
        } else {
            return fail("unknown argument \"" + std::string(arg) + "\" (see mx40sim --help)");
        }
    }
    if (cmd.modes != 1)
        return fail(
            "give one of --pty, --device PATH, --rfc2217=[HOST:]PORT and --tcp=[HOST:]PORT (see "
            "mx40sim --help)");
    if (!cmd.link.empty() && !cmd.pty) return fail("--link=PATH needs --pty (see mx40sim --help)");
    return 0;
}

// The --link made for the pty, removed on every way out of main once it is there.
struct PtyLink {
    std::string path;  // absolute, so that it is the same file at the end; empty while none is made
    std::string pty;
    ~PtyLink() {
        if (!path.empty()) sim::remove_pty_link(path, pty);
    }
};

void say(const std::string& text) {
    std::fprintf(stderr, "mx40sim: %s\n", text.c_str());
}

// --tcp and --rfc2217: the address to use is the first line of output, printed once the socket
// listens, so that a script that has read it can connect at once.
int serve_network(const Command& cmd, sim::UnitState state) {
    std::string bound, error;
    const int listen_fd = sim::listen_on(*cmd.listen, &bound, &error);
    if (listen_fd < 0) return fail(error);
    std::printf("%s://%s\n", scheme(cmd.protocol), bound.c_str());
    host::out_flush();
    sim::NetPort port(listen_fd, stop_pipe[0],
                      sim::NetPortConfig{.protocol = cmd.protocol,
                                         .paced = cmd.options.pace,
                                         .bps = cmd.baud,
                                         .ignore_rts = cmd.options.faults.ignore_rts,
                                         .cts_off = cmd.options.faults.cts_off});
    port.on_note = say;
    sim::Unit unit(port, cmd.options, std::move(state));
    unit.on_error = say;
    unit.run();
    return 0;
}

int run_simulator(int argc, char** argv) {
    Command cmd;
    if (const int parsed = parse_command(argc, argv, cmd); parsed != 0) return parsed == 2 ? 0 : 1;

    sim::UnitState state;
    sim::StateLock state_lock;  // held until the program ends
    std::string error;
    if (!cmd.options.state_dir.empty() &&
        !sim::open_state_dir(cmd.options.state_dir, state_lock, state, &error))
        return fail(error);

    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail_errno("pipe");
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Each of these ends the unit the same way: an operation under way is broken off, what it had
    // done is saved, and the program ends with status 0. SIGHUP comes when the terminal closes.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (cmd.listen) return serve_network(cmd, std::move(state));

    int fd = -1;
    PtyLink link;
    if (cmd.pty) {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail_errno("posix_openpt");
        if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) return fail_errno("unlockpt");
        const char* name = ::ptsname(fd);
        if (name == nullptr) return fail_errno("ptsname");
        const std::string path = name;
        // Raw, so that nothing the controller sends is echoed back; the pty keeps its settings
        // between controllers. The slave is not held open: when a controller closes it the unit
        // sees the hang-up and drops what that controller left under way.
        const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return fail_errno("open " + path);
        const bool raw = make_raw(slave, path, 9600, false, &error);
        ::close(slave);
        if (!raw) return fail(error);
        // Made before the path is printed: a script that has read the first line finds the link.
        if (!cmd.link.empty()) {
            if (!sim::make_pty_link(cmd.link, path, &error)) return fail(error);
            std::error_code ec;
            link.path = std::filesystem::absolute(cmd.link, ec).string();
            if (ec) link.path = cmd.link;
            link.pty = path;
        }
        std::printf("%s\n", path.c_str());
        host::out_flush();
    } else {
        fd = ::open(cmd.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fail_errno("cannot open " + cmd.device);
        if (!make_raw(fd, cmd.device, cmd.baud, true, &error)) return fail(error);
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return fail_errno("fcntl");

    // A real port paces itself. A pty carries bytes as fast as they come, so there the unit paces
    // when asked to: its own (--pty), or one named with --device (an end of a socat pair), which
    // runs at the rate of --baud.
    const bool on_a_pty = cmd.pty || host::is_pty_slave(fd);
    sim::TtyPort port(fd, stop_pipe[0], on_a_pty && cmd.options.pace);
    sim::Unit unit(port, cmd.options, std::move(state));
    unit.on_error = [](const std::string& text) { std::fprintf(stderr, "mx40sim: %s\n", text.c_str()); };
    unit.run();
    ::close(fd);
    return 0;
}

}  // namespace

// Output that could not be written fails the run, as in the controllers.
int main(int argc, char** argv) {
    host::open_missing_standard_descriptors();
    return host::status_after_output("mx40sim", run_simulator(argc, argv));
}
