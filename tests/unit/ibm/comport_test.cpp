// The choice of COM port from MX40 and -P, and the line that rsOpen takes for it.
#include "ibm/comport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ibm/int14.h"
#include "line/port_list.h"
#include "support/host_doubles.h"

namespace {

// Each row checks three results for one setting: the number read from MX40, the port chosen, and
// the base address of that port.
TEST(PortChoice, Mx40AndDashP) {
    struct Case {
        // nullopt means the variable is not set at all, which is a separate case from set but
        // empty.
        std::optional<std::string> mx40;
        std::int16_t poption;
        int getcomp;
        int port;
    };
    // Leading blanks, a plus sign and trailing text are accepted, so "2x" gives 2, while 3 and 10
    // give 0. 65538 wraps to 65538 - 65536 = 2, and 65535 to -1. The port is 2 when the number is
    // 2 or Poption is 1, even against MX40=1; otherwise it is 1.
    const Case cases[] = {
        {std::nullopt, 0, 0, 1}, {"", 0, 0, 1},           {"0", 0, 0, 1},
        {"1", 0, 1, 1},          {"3", 0, 0, 1},          {"10", 0, 0, 1},
        {"-1", 0, -1, 1},        {"-7", 0, -7, 1},        {"COM2", 0, 0, 1},
        {"2", 0, 2, 2},          {" 2", 0, 2, 2},         {"\t2", 0, 2, 2},
        {"+2", 0, 2, 2},         {"2x", 0, 2, 2},         {"2 ", 0, 2, 2},
        {"65538", 0, 2, 2},  // taken as a 16-bit number
        {"65535", 0, -1, 1},     {std::nullopt, 1, 0, 2}, {"1", 1, 1, 2},
        {"-1", 1, -1, 2},        {"word", 1, 0, 2},
    };
    for (const Case& c : cases) {
        testing_host::ScopedEnv env("MX40", c.mx40);
        Poption = c.poption;
        std::string name = (c.mx40 ? "MX40=\"" + *c.mx40 + "\"" : "no MX40") + (c.poption ? " -P" : "");
        EXPECT_EQ(getcomp(), c.getcomp) << name;
        EXPECT_EQ(if_comport(), c.port) << name;
        EXPECT_EQ(com(if_comport()), c.port == 1 ? 0x3F8 : 0x2F8) << name;
    }
    // Poption is global and the last row leaves it at 1, which would carry -P into later tests.
    Poption = 0;
}

// Of the values tried, just 1 gives 0x3F8; 0 and -1 get the same address as 2, not an error value.
TEST(PortChoice, BaseAddresses) {
    EXPECT_EQ(com(1), 0x3F8);
    EXPECT_EQ(com(2), 0x2F8);
    EXPECT_EQ(com(0), 0x2F8);
    EXPECT_EQ(com(-1), 0x2F8);
}

// rsOpen takes COM1 from MXC_COM1 and COM2 from MXC_COM2 and reports what it could not open.
TEST(PortChoice, OpenNamesTheSettingOfThePort) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory,
    // which is deleted at the end.
    fs::path sysfs = fs::temp_directory_path() / ("int14-sysfs-" + std::to_string(::getpid()));
    fs::create_directories(sysfs);
    // An empty directory makes "no serial ports here" in the expected messages independent of the
    // machine's real ports.
    host::set_sysfs_tty_dir_for_test(sysfs.string());
    struct Case {
        int com;
        const char* com1;
        const char* com2;
        std::string error;
    };
    // The first two rows set both variables to different paths, so the message proves which one
    // was read. /dev/null does open, but fails later, at tcgetattr, and its message carries no
    // hint about other ports.
    const Case cases[] = {
        {1, "/nonexistent/ttyUSB7", "/nonexistent/other",
         "MXC_COM1=/nonexistent/ttyUSB7: cannot open: No such file or directory (no serial ports here; "
         "MXC_COM1=sim is the built-in simulated "
         "unit, for a trial without hardware)"},
        {2, "/nonexistent/ttyUSB7", "/nonexistent/ttyS9",
         "MXC_COM2=/nonexistent/ttyS9: cannot open: No such file or directory (no serial ports here; "
         "MXC_COM2=sim is the built-in simulated "
         "unit, for a trial without hardware)"},
        {1, "/dev/null", nullptr,
         "MXC_COM1=/dev/null: not a serial port: tcgetattr: Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        // A null pointer must become nullopt here, because a std::string cannot be built from one.
        testing_host::ScopedEnv com1("MXC_COM1", c.com1 ? std::optional<std::string>(c.com1) : std::nullopt);
        testing_host::ScopedEnv com2("MXC_COM2", c.com2 ? std::optional<std::string>(c.com2) : std::nullopt);
        EXPECT_FALSE(rsOpen(c.com, 9600));
        EXPECT_EQ(rs_open_error(), c.error);
    }
    rsClose();
    int14_reset();
    host::set_sysfs_tty_dir_for_test("");
    fs::remove_all(sysfs);
}

// Without MXC_COM1 the port is /dev/ttyS0, on many machines the kernel's console: it is refused
// before anything is written to it, with the way to name another port.
TEST(PortChoice, UsualPortThatIsTheConsoleIsRefused) {
    namespace fs = std::filesystem;
    fs::path sysfs = fs::temp_directory_path() / ("int14-console-" + std::to_string(::getpid()));
    fs::create_directories(sysfs / "console");
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // rsOpen runs. ttyS0 comes second, so the whole list has to be searched.
    std::ofstream(sysfs / "console" / "active") << "tty0 ttyS0\n";
    host::set_sysfs_tty_dir_for_test(sysfs.string());
    // Unset explicitly, since a value inherited from the environment would replace the usual port.
    testing_host::ScopedEnv com1("MXC_COM1", std::nullopt);
    EXPECT_FALSE(rsOpen(1, 9600));
    EXPECT_EQ(
        rs_open_error(),
        "MXC_COM1=/dev/ttyS0: /dev/ttyS0 is the system console; choose another port with MXC_COM1=PATH (no "
        "other serial ports here; MXC_COM1=sim is the built-in simulated unit, for a trial without "
        "hardware)");
    int14_reset();
    host::set_sysfs_tty_dir_for_test("");
    fs::remove_all(sysfs);
}

}  // namespace
