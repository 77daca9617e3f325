// --ports of both controllers, and the ports that the error for a missing port lists, as a user meets
// them: on a made-up machine (a USB adapter with its udev names, a PC's COM1 that is the console, an
// empty 8250 slot, a pseudo-terminal) and on this one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/e2e_programs.h"
#include "support/fake_machine.h"
#include "support/pty_session.h"

namespace {

using e2e::Program;
using testing_host::FakeMachine;
using testing_host::PtySession;

const std::string kUart = "/dev/ttyS0 driver=serial8250 io=0x3F8 irq=4 console";
const std::string kAdapter =
    "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 maker=\"FTDI\" product=\"FT232R USB UART\" "
    "serial=\"A50285BI\" "
    "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 "
    "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";

// `with_adapter`: the COM1 of a PC and an FTDI adapter; otherwise only ttys that are no serial ports.
void make_machine(FakeMachine& m, bool with_adapter) {
    m.add_virtual("ptmx");
    m.add_virtual("ttyp0");
    m.add_uart("ttyS1", "serial8250", "serial8250", true, "0", "0x2F8", "3");
    m.set_consoles("tty0 ttyS0");
    if (!with_adapter) return;
    m.add_uart("ttyS0", "serial8250", "serial8250", true, "4", "0x3F8", "4");
    m.add_usb("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2",
              {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "ftdi_sio");
    m.add_dev_link("serial/by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    m.add_dev_link("serial/by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");
}

PtySession::Options on_machine(const Program& p, const std::string& com1, const FakeMachine* m,
                               const std::vector<std::string>& args) {
    PtySession::Options o = e2e::with_commands(e2e::controller(p, com1), args);
    o.env.push_back({"MX40_PORTS_ROOT", m ? std::optional<std::string>(m->root().string()) : std::nullopt});
    return o;
}

struct Ran {
    int status = -1;
    std::string out, err, screen;
};

Ran run(const PtySession::Options& o) {
    PtySession s;
    std::string error;
    Ran r;
    if (!s.start(o, &error)) {
        ADD_FAILURE() << error;
        return r;
    }
    if (!s.wait_exit(20000) || !s.exited()) {
        ADD_FAILURE() << "did not end: " << s.screen();
        return r;
    }
    return {s.exit_status(), s.out(), s.err(), s.screen()};
}

class PortsOption : public ::testing::TestWithParam<Program> {};

// Each port on its line on standard output, status 0, and the port of MXC_COM1 left alone: it is the
// built-in unit, which would print its title had the program started.
TEST_P(PortsOption, ListsEachPortOnItsLine) {
    struct Case {
        const char* what;
        bool with_adapter;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"ports", true, {"--ports"}, kUart + "\n" + kAdapter + "\n"},
        {"none", false, {"--ports"}, "no serial ports here\n"},
        {"after commands and a bad rate", true, {"T27", "-S1200", "--ports"}, kUart + "\n" + kAdapter + "\n"},
        {"before --version", false, {"--ports", "--version"}, "no serial ports here\n"},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        make_machine(m, c.with_adapter);
        const Ran r = run(on_machine(GetParam(), "sim", &m, c.args));
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.screen, "") << c.what;
    }
}

// A port that is not there: the error lists the ports that are, as --ports does, and the run ends
// with status 1 before it says anything else.
TEST_P(PortsOption, TheErrorForAMissingPortListsTheSamePorts) {
    struct Case {
        bool with_adapter;
        std::string err;
    };
    const std::string error = "MXC_COM1=/nonexistent/ttyUSB7: cannot open: No such file or directory";
    const Case cases[] = {
        {true, error + "; serial ports here:\n  " + kUart + "\n  " + kAdapter + "\n"},
        {false,
         error + " (no serial ports here; MXC_COM1=sim is the built-in simulated unit, for a trial without "
                 "hardware)\n"},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        make_machine(m, c.with_adapter);
        const Ran r = run(on_machine(GetParam(), "/nonexistent/ttyUSB7", &m, {"T27", "Q"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.screen, "");
        EXPECT_EQ(r.out, "");
    }
}

// The ports the kernel lists: the entries of /sys/class/tty with a device behind them, less the
// 8250 slots without a UART (type 0).
std::size_t ports_in_sysfs() {
    namespace fs = std::filesystem;
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
        if (!fs::exists(fs::symlink_status(it->path() / "device", ec))) continue;
        std::ifstream type(it->path() / "type");
        std::string value;
        if (type >> value && value == "0") continue;
        ++n;
    }
    return n;
}

// On this machine: a line for each port the kernel lists, each the path of a character device that
// is there and then words, or the one line that says there are none.
TEST_P(PortsOption, ListsThePortsOfThisMachine) {
    const Ran r = run(on_machine(GetParam(), "sim", nullptr, {"--ports"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::size_t expected = ports_in_sysfs();
    if (expected == 0) {
        EXPECT_EQ(r.out, "no serial ports here\n");
        return;
    }
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out.back(), '\n');
    std::istringstream lines(r.out);
    std::size_t listed = 0;
    for (std::string line; std::getline(lines, line); ++listed) {
        const std::string path = line.substr(0, line.find(' '));
        EXPECT_EQ(path.rfind("/dev/", 0), 0u) << line;
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << line;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << line << ": not a character device";
    }
    EXPECT_EQ(listed, expected) << r.out;
}

// Only the whole word counts: anything longer is an option letter, ignored, and the run goes on.
TEST_P(PortsOption, LookAlikesAreIgnoredOptionLetters) {
    for (const char* arg : {"--portsx", "--ports=1", "--PORTS", "---ports"}) {
        FakeMachine m;
        make_machine(m, true);
        const Ran r = run(on_machine(GetParam(), "sim", &m, {arg, "Q"}));
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.err, "") << arg;
        EXPECT_NE(r.out.find("SYSTEM ROM ver1.00\n"), std::string::npos) << arg << ": " << r.out;
        EXPECT_EQ(r.out.find("/dev/tty"), std::string::npos) << arg << ": " << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, PortsOption, e2e::programs, e2e::program_name);

}  // namespace
