// What a COM setting names: the built-in simulator or a device, the usual devices, the refusal of the
// system console, and error texts that name the setting.
#include "mx40c/com_line.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_rfc2217_server.h"
#include "support/fake_sysfs.h"
#include "support/host_doubles.h"
#include "support/pty_pair.h"

namespace {

namespace fs = std::filesystem;
using testing_lines::FakeSysfs;

// Only "sim" itself or "sim:" with options selects the simulator. "simulator" merely begins alike
// and is opened as a path, which fails.
TEST(ComLine, OptionsGoToTheSimulator) {
    struct Case {
        std::string value;
        std::string error;  // empty: opens
    };
    const Case cases[] = {
        {"sim", ""},
        {"sim:", ""},
        {"sim:fault=mute", ""},
        {"sim:bogus", "MXC_COM1=sim:bogus: unknown simulator option \"bogus\""},
        {"simulator", "MXC_COM1=simulator: cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case keeps the ports of the machine running the test out of the
        // result.
        FakeSysfs sysfs;
        std::string error;
        std::unique_ptr<host::Line> line = open_com_line("MXC_COM1", c.value, &error);
        if (c.error.empty()) {
            EXPECT_TRUE(line) << c.value << ": " << error;
        } else {
            EXPECT_FALSE(line) << c.value;
            // Only the start is compared, over the length of the expected text, so the message may
            // go on after it.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.value;
        }
    }
}

// Both texts are compared whole. The first device cannot be opened at all; /dev/null opens but
// fails tcgetattr, so its message gives that reason and no list of ports.
TEST(ComLine, DeviceErrorsNameTheSetting) {
    struct Case {
        const char* setting;
        const char* value;
        std::string error;
    };
    const Case cases[] = {
        {"MXC_COM2", "/nonexistent/ttyUSB7",
         "MXC_COM2=/nonexistent/ttyUSB7: cannot open: No such file or directory (no serial ports here)"},
        {"MXC_COM1", "/dev/null",
         "MXC_COM1=/dev/null: not a serial port: tcgetattr: Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        // No port is added to the fake, which is why the first message ends with "(no serial ports
        // here)".
        FakeSysfs sysfs;
        std::string error;
        EXPECT_EQ(open_com_line(c.setting, c.value, &error), nullptr) << c.value;
        EXPECT_EQ(error, c.error);
    }
}

TEST(ComLine, UsualDevices) {
    struct Case {
        int com;
        // nullopt leaves the variable unset and "" sets it to an empty text; both must lead to the
        // usual device.
        std::optional<std::string> com1, com2;
        const char* setting;
        const char* device;
    };
    const Case cases[] = {
        {1, std::nullopt, std::nullopt, "MXC_COM1", "/dev/ttyS0"},
        {1, "", "/dev/ttyUSB1", "MXC_COM1", "/dev/ttyS0"},  // empty counts as unset
        {1, "/dev/ttyUSB0", std::nullopt, "MXC_COM1", "/dev/ttyUSB0"},
        {2, "/dev/ttyUSB0", std::nullopt, "MXC_COM2", "/dev/ttyS1"},
        {2, std::nullopt, "sim:pace", "MXC_COM2", "sim:pace"},
    };
    for (const Case& c : cases) {
        // Both variables are set or unset for each case, so nothing leaks in from the environment
        // of the test run. It also shows that the two settings are independent: with only MXC_COM1
        // given, COM 2 still falls back to /dev/ttyS1.
        testing_host::ScopedEnv com1("MXC_COM1", c.com1);
        testing_host::ScopedEnv com2("MXC_COM2", c.com2);
        EXPECT_EQ(com_setting(c.com), c.setting);
        EXPECT_EQ(com_device(c.com), c.device)
            << c.com << " " << c.com1.value_or("-") << " " << c.com2.value_or("-");
    }
}

TEST(ComLine, ErrorTextNamesTheValueOnce) {
    struct Case {
        const char* value;
        const char* line_error;
        const char* text;
    };
    // A line error that opens with the value and a colon has that part replaced by the setting, so
    // the path is not printed twice. The colon matters: "/dev/ttyUSB01" begins with "/dev/ttyUSB0"
    // but is another port and stays in the text. With an empty value the line error follows
    // "MXC_COM1=" unchanged.
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0: the port has gone (hang-up)",
         "MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)"},
        {"sim", "simulator: cannot set a rate of 0 bit/s",
         "MXC_COM1=sim: simulator: cannot set a rate of 0 bit/s"},
        {"/dev/ttyUSB0", "/dev/ttyUSB01: odd", "MXC_COM1=/dev/ttyUSB0: /dev/ttyUSB01: odd"},
        {"", "/dev/pts/3: the port has gone (hang-up)", "MXC_COM1=/dev/pts/3: the port has gone (hang-up)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(com_error_text("MXC_COM1", c.value, c.line_error), c.text) << c.value;
}

// The system console is refused before it is opened (nothing on it changes), with the way to name
// another port; the other ports listed leave the console out.
TEST(ComLine, SystemConsoleIsRefusedUntouched) {
    testing_host::PtyPair console;
    ASSERT_TRUE(console.ok());
    struct stat st {};
    // The device number read here is given to ttyS0 below. The console is thus recognised by
    // number and not by path, and the message names /dev/ttyS0 although the value is the pty's
    // path.
    ASSERT_EQ(stat(console.path.c_str(), &st), 0);
    struct Case {
        const char* setting;
        std::vector<const char*> ports;
        std::string remedy;
    };
    // The ports are added with ttyUSB0 before ttyS1 but expected the other way round, so the list
    // must be sorted and not follow the order of adding.
    const Case cases[] = {
        {"MXC_COM1", {"ttyS0", "ttyUSB0", "ttyS1"}, " (other serial ports here: /dev/ttyS1, /dev/ttyUSB0)"},
        {"MXC_COM2", {"ttyS0"}, " (no other serial ports here)"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        for (const char* port : c.ports) sysfs.add(port, true);
        sysfs.add_device_number("ttyS0", st.st_rdev);  // the pty plays the console's port
        sysfs.set_consoles("tty0 ttyS0");
        // Taken before the call, so that any change to the terminal modes shows in the comparison
        // afterwards.
        const termios before = console.settings();
        std::string error;
        EXPECT_EQ(open_com_line(c.setting, console.path, &error), nullptr);
        EXPECT_EQ(error, std::string(c.setting) + "=" + console.path +
                             ": /dev/ttyS0 is the system console; choose another port with " + c.setting +
                             "=PATH" + c.remedy);
        const termios after = console.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        // The start value is neither answer, so the 0 expected below can only come from the ioctl.
        // A nonzero value would mean that the port had been claimed for exclusive use and not
        // released.
        int exclusive = -1;
        ASSERT_EQ(ioctl(console.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
}

// The usual COM1 of a machine whose console is on its first serial port.
TEST(ComLine, DefaultPortThatIsTheConsoleIsRefused) {
    // The fake gets a console name but no port and no device number, so the name in the value is
    // enough for the refusal, and the list of other ports is empty.
    FakeSysfs sysfs;
    sysfs.set_consoles("ttyS0");
    std::string error;
    EXPECT_EQ(open_com_line("MXC_COM1", "/dev/ttyS0", &error), nullptr);
    EXPECT_EQ(
        error,
        "MXC_COM1=/dev/ttyS0: /dev/ttyS0 is the system console; choose another port with MXC_COM1=PATH (no "
        "other serial ports here)");
}

}  // namespace

namespace {

// After the last "?" of a device's or a server's value come its options: "pace" alone for now. Every
// value with a "?" is read so, and a path with a "?" of its own ends with one more.
TEST(ComLine, OptionsAfterTheLastQuestionMark) {
    struct Case {
        std::string value;
        std::string path;
    };
    // Only the last question mark and what follows it are cut off. "/tmp/odd?name?" therefore
    // keeps its first one and has empty options, while "/tmp/odd?name" alone would be read as the
    // path "/tmp/odd" with the option "name".
    const Case cases[] = {
        {"/dev/pts/3", "/dev/pts/3"},
        {"/dev/pts/3?pace", "/dev/pts/3"},
        {"/dev/pts/3?", "/dev/pts/3"},
        {"/tmp/odd?name?", "/tmp/odd?name"},
        {"/tmp/odd?name?pace", "/tmp/odd?name"},
        {"tcp://127.0.0.1:4000?pace", "tcp://127.0.0.1:4000"},
    };
    for (const Case& c : cases) EXPECT_EQ(com_line_path(c.value), c.path) << c.value;
}

TEST(ComLine, LineOptionsAndNetworkErrorsNameTheSetting) {
    // Nothing listens on a port that was just found free, so connecting to it is refused at once
    // and the error text is predictable.
    const int port = testing_host::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(port);
    struct Case {
        std::string value;
        std::string error;
    };
    // Starts with the quote that closes the option's name, so each case appends it straight after
    // the name.
    const std::string unknown =
        "\" (the options after the last ? are: pace; a path with a ? in it ends with one more ?)";
    // Options are separated by commas and checked one by one: in "pace,fast" the known one passes
    // and the message names "fast" alone. The setting is quoted with its options and its closing
    // question mark, while the reason for a failed connection names just host and port.
    const Case cases[] = {
        {"/dev/pts/3?fast", "MXC_COM1=/dev/pts/3?fast: unknown line option \"fast" + unknown},
        {"/dev/pts/3?pace,fast", "MXC_COM1=/dev/pts/3?pace,fast: unknown line option \"fast" + unknown},
        {"/nonexistent/ttyUSB7?pace",
         "MXC_COM1=/nonexistent/ttyUSB7?pace: cannot open: No such file or directory (no serial ports here)"},
        {"/nonexistent/odd?name?",
         "MXC_COM1=/nonexistent/odd?name?: cannot open: No such file or directory (no serial ports here)"},
        {"tcp://127.0.0.1:" + p,
         "MXC_COM1=tcp://127.0.0.1:" + p + ": cannot connect to 127.0.0.1:" + p + ": Connection refused"},
        {"rfc2217://127.0.0.1:" + p + "?pace", "MXC_COM1=rfc2217://127.0.0.1:" + p +
                                                   "?pace: cannot connect to 127.0.0.1:" + p +
                                                   ": Connection refused"},
        {"tcp://nowhere", "MXC_COM1=tcp://nowhere: no port given (write tcp://HOST:PORT)"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        std::string error;
        EXPECT_EQ(open_com_line("MXC_COM1", c.value, &error), nullptr) << c.value;
        EXPECT_EQ(error, c.error);
    }
}

// A paced pty opens and keeps the ? out of what it is named by: its errors name the whole setting.
TEST(ComLine, PacedPtyOpensAndIsNamedByTheWholeSetting) {
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    FakeSysfs sysfs;
    std::string error;
    // The returned line is a temporary and is gone after this statement; the check below works on
    // texts alone and needs no open port.
    EXPECT_TRUE(open_com_line("MXC_COM1", pty.path + "?pace", &error)) << error;
    // The line's error begins with the bare path, without "?pace". It must still be matched with
    // the setting, or the path would appear twice in the message.
    EXPECT_EQ(com_error_text("MXC_COM1", pty.path + "?pace", pty.path + ": the port has gone (hang-up)"),
              "MXC_COM1=" + pty.path + "?pace: the port has gone (hang-up)");
}

}  // namespace
