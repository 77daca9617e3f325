// What a COM setting names: the built-in simulator or a device, the usual devices, the refusal of the
// system console, and error texts that name the setting.
#include "mx40c/com_line.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "line/line_trace.h"
#include "support/fake_rfc2217_server.h"
#include "support/fake_sysfs.h"
#include "support/host_doubles.h"
#include "support/loopback_client.h"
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

TEST(ComLine, DeviceErrorsNameTheSetting) {
    struct Case {
        const char* setting;
        const char* value;
        std::string error;
    };
    const Case cases[] = {
        {"MXC_COM2", "/nonexistent/ttyUSB7",
         "MXC_COM2=/nonexistent/ttyUSB7: cannot open: No such file or directory (no serial ports here; "
         "MXC_COM2=sim is the built-in simulated "
         "unit, for a trial without hardware)"},
        {"MXC_COM1", "/dev/null",
         "MXC_COM1=/dev/null: not a serial port: tcgetattr: Inappropriate ioctl for device"},
        // Options without a device, and the simulator's name with line options: said as what they are.
        {"MXC_COM1", "?pace",
         "MXC_COM1=?pace: no device before the ?: the line options follow a device's path or a server's "
         "address, as MXC_COM1=/dev/ttyUSB0?pace"},
        {"MXC_COM2", "sim?pace",
         "MXC_COM2=sim?pace: the built-in simulated unit takes no line options after a ?; its own options "
         "follow \"sim:\" (MXC_COM2=sim:OPTIONS), and \"sim\" before a ? would be a device of that name, "
         "which is not here"},
    };
    for (const Case& c : cases) {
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
    ASSERT_EQ(stat(console.path.c_str(), &st), 0);
    struct Case {
        const char* setting;
        std::vector<const char*> ports;
        std::string remedy;
    };
    const Case cases[] = {
        {"MXC_COM1", {"ttyS0", "ttyUSB0", "ttyS1"}, " (other serial ports here: /dev/ttyS1, /dev/ttyUSB0)"},
        {"MXC_COM2",
         {"ttyS0"},
         " (no other serial ports here; MXC_COM2=sim is the built-in simulated unit, for a trial without "
         "hardware)"},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs;
        for (const char* port : c.ports) sysfs.add(port, true);
        sysfs.add_device_number("ttyS0", st.st_rdev);  // the pty plays the console's port
        sysfs.set_consoles("tty0 ttyS0");
        const termios before = console.settings();
        std::string error;
        EXPECT_EQ(open_com_line(c.setting, console.path, &error), nullptr);
        EXPECT_EQ(error, std::string(c.setting) + "=" + console.path +
                             ": /dev/ttyS0 is the system console; choose another port with " + c.setting +
                             "=PATH" + c.remedy);
        const termios after = console.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        int exclusive = -1;
        ASSERT_EQ(ioctl(console.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
}

// The usual COM1 of a machine whose console is on its first serial port.
TEST(ComLine, DefaultPortThatIsTheConsoleIsRefused) {
    FakeSysfs sysfs;
    sysfs.set_consoles("ttyS0");
    std::string error;
    EXPECT_EQ(open_com_line("MXC_COM1", "/dev/ttyS0", &error), nullptr);
    EXPECT_EQ(
        error,
        "MXC_COM1=/dev/ttyS0: /dev/ttyS0 is the system console; choose another port with MXC_COM1=PATH (no "
        "other serial ports here; MXC_COM1=sim is the built-in simulated unit, for a trial without "
        "hardware)");
}

// ---- the link trace

// A folder of the test's own for trace files, removed at the end.
struct TraceFolder {
    TraceFolder() {
        std::string pattern = (fs::temp_directory_path() / "mx40comtraceXXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TraceFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the trace's lines of data say went each way, read back byte for byte; every other line must
// be a header or a timed event. Fails the test at a line that is neither.
struct Readback {
    std::string sent, received;
    std::vector<std::string> events;
};

Readback read_back(const std::string& trace) {
    Readback r;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ", 0) == 0) continue;
        const std::size_t stamp = line.find_first_not_of(' ');
        const std::size_t blank = line.find(' ', stamp);
        EXPECT_TRUE(stamp != std::string::npos && blank != std::string::npos && blank >= 7 &&
                    line[blank - 4] == '.' && line.find_first_not_of("0123456789.", stamp) == blank)
            << line;
        if (blank == std::string::npos) continue;
        const std::string rest = line.substr(blank + 1);
        if (rest.size() < 2 || (rest[0] != '>' && rest[0] != '<') || rest[1] != ' ') {
            r.events.push_back(rest);
            continue;
        }
        std::string& to = rest[0] == '>' ? r.sent : r.received;
        for (std::size_t i = 2; i < rest.size(); ++i) {
            if (rest[i] != '<') {
                to += rest[i];
                continue;
            }
            EXPECT_TRUE(i + 3 < rest.size() && rest[i + 3] == '>') << line;
            to += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 3;
        }
    }
    return r;
}

// A trace that cannot be opened: nothing is opened, and the error names the setting, the file and
// the cause; the trace is opened before the line, whatever the line would have said.
TEST(ComLineTrace, AFileThatCannotBeOpenedIsAnErrorBeforeTheLine) {
    TraceFolder folder;
    const std::pair<std::string, std::string> cases[] = {
        {folder.path, "MXC_TRACE=" + folder.path + ": cannot open: Is a directory"},
        {folder.file("missing/t.txt"),
         "MXC_TRACE=" + folder.file("missing/t.txt") + ": cannot open: No such file or directory"},
    };
    for (const auto& [path, text] : cases) {
        testing_host::ScopedEnv trace("MXC_TRACE", path);
        for (const char* value : {"sim", "/nonexistent/ttyUSB7"}) {
            FakeSysfs sysfs;
            std::string error;
            EXPECT_EQ(open_com_line("MXC_COM1", value, &error), nullptr) << value;
            EXPECT_EQ(error, text) << value;
        }
    }
}

// Every kind of line is traced, from its opening to its end; a line that does not open is noted in
// the trace as the user is told it.
TEST(ComLineTrace, EveryKindOfLineIsTraced) {
    TraceFolder folder;
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string path = folder.file("t.txt");
    testing_host::ScopedEnv trace("MXC_TRACE", path);
    for (const std::string& value : {std::string("sim:optime=0"), pty.path}) {
        FakeSysfs sysfs;
        std::string error;
        std::unique_ptr<host::Line> line = open_com_line("MXC_COM2", value, &error);
        ASSERT_TRUE(line) << error;
        ASSERT_TRUE(line->set_rate(19200));
        line->set_dtr(true);
        line->set_rts(true);
        line->start([](std::uint8_t) {});
        ASSERT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>("VR\r\n"), 4));
        line->stop();
    }
    {
        FakeSysfs sysfs;
        std::string error;
        EXPECT_EQ(open_com_line("MXC_COM1", "/nonexistent/ttyUSB7", &error), nullptr);
    }
    const Readback r = read_back(read_file(path));
    EXPECT_EQ(r.sent, "VR\r\nVR\r\n");
    const std::vector<std::string> events = {
        "open MXC_COM2=sim:optime=0",
        "rate 19200",
        "DTR on",
        "RTS on",
        "end",
        "open MXC_COM2=" + pty.path,
        "rate 19200",
        "DTR on",
        "RTS on",
        "end",
        "open failed: MXC_COM1=/nonexistent/ttyUSB7: cannot open: No such file or directory (no serial "
        "ports here; MXC_COM1=sim is the built-in simulated unit, for a trial without hardware)",
    };
    EXPECT_EQ(r.events, events);
    EXPECT_EQ(read_file(path).find("# com_line_test trace, pid " + std::to_string(::getpid()) + ", started "),
              0u);
}

// A fast download from the built-in unit, unpaced, with ESC at random moments, while the program's
// thread notes and looks at CTS: the receive thread and the program's write into the trace at once
// (also run under ThreadSanitizer), and the trace reads back to exactly the bytes that went each
// way.
TEST(ComLineTrace, AFastDownloadWithEscapesReadsBackExactly) {
    TraceFolder folder;
    const std::string path = folder.file("t.txt");
    testing_host::ScopedEnv trace("MXC_TRACE", path);
    std::string error;
    std::unique_ptr<host::Line> line = open_com_line("MXC_COM1", "sim:optime=0", &error);
    ASSERT_TRUE(line) << error;
    std::mutex lock;
    std::string received;
    line->set_dtr(true);
    line->set_rts(true);
    line->start_bursts([&](const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> hold(lock);
        received.append(reinterpret_cast<const char*>(bytes), n);
        return std::size_t{1} << 16;
    });
    const auto received_size = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return received.size();
    };
    const auto ends_round = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return received.size() >= 4 && received.compare(received.size() - 4, 4, "34\r\n") == 0;
    };
    std::mt19937 random(20);
    std::string sent;
    for (int round = 0; round < 12; ++round) {
        const std::string request = "SB0,7FFFF\r\n";
        while (line->tx_room() == 0) std::this_thread::yield();
        ASSERT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
        // ESC while the stream flows: the first bytes have come.
        const std::size_t before = received_size();
        const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received_size() == before && std::chrono::steady_clock::now() < flowing)
            std::this_thread::yield();
        ASSERT_GT(received_size(), before) << round;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 20000);
        while (std::chrono::steady_clock::now() < until) {
            line->cts();
            host::trace_note("a note from the program's thread");
        }
        ASSERT_TRUE(line->write_byte(0x1B));
        sent += request + "\x1B";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ends_round() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(ends_round()) << round;
    }
    line.reset();
    const Readback r = read_back(read_file(path));
    EXPECT_EQ(r.sent, sent);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(r.received.size(), received.size());
    EXPECT_TRUE(r.received == received);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "end");
}

// An rfc2217:// line is traced as the unit's data: 0xFF once, not as Telnet doubles it on the wire;
// the server that closes is a port gone.
TEST(ComLineTrace, ANetworkLineIsTracedAsItsData) {
    TraceFolder folder;
    const std::string path = folder.file("t.txt");
    testing_host::ScopedEnv trace("MXC_TRACE", path);
    testing_host::FakeSerialServer server;
    ASSERT_TRUE(server.start());
    std::string error;
    std::unique_ptr<host::Line> line = open_com_line("MXC_COM1", server.url(), &error);
    ASSERT_TRUE(line) << error;
    std::mutex lock;
    std::string received;
    ASSERT_TRUE(line->set_rate(38400));
    line->set_dtr(true);
    line->set_rts(true);
    line->start_bursts([&](const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> hold(lock);
        received.append(reinterpret_cast<const char*>(bytes), n);
        return std::size_t{4096};
    });
    const std::string request = "LB2,0\r\n\xFF\xFF";
    while (line->tx_room() < request.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
    ASSERT_TRUE(line->flush());
    EXPECT_EQ(server.wait_data(request.size()), request);
    ASSERT_TRUE(
        server.send_data("\xFF"
                         "01\r\n"));
    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_TRUE(until([&] {
        std::lock_guard<std::mutex> hold(lock);
        return received.size() == 5;
    }));
    ASSERT_TRUE(until([&] { return line->cts(); }));
    server.end_client();
    ASSERT_TRUE(until([&] { return line->gone(); }));
    line.reset();
    const Readback r = read_back(read_file(path));
    EXPECT_EQ(r.sent, request);
    EXPECT_EQ(r.received,
              "\xFF"
              "01\r\n");
    ASSERT_EQ(r.events.size(), 7u);
    const std::vector<std::string> first = {"open MXC_COM1=" + server.url(), "rate 38400", "DTR on", "RTS on",
                                            "CTS on"};
    EXPECT_EQ(std::vector<std::string>(r.events.begin(), r.events.begin() + 5), first);
    EXPECT_EQ(r.events[5].rfind("gone: ", 0), 0u) << r.events[5];
    EXPECT_EQ(r.events.back(), "end");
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
    const Case cases[] = {
        {"/dev/pts/3", "/dev/pts/3"},
        {"/dev/pts/3?pace", "/dev/pts/3"},
        {"/dev/pts/3?", "/dev/pts/3"},
        {"/tmp/odd?name?", "/tmp/odd?name"},
        {"/tmp/odd?name?pace", "/tmp/odd?name"},
        {"tcp://127.0.0.1:4000?pace", "tcp://127.0.0.1:4000"},
        {"rfc2217://127.0.0.1:4000?nopace", "rfc2217://127.0.0.1:4000"},
        {"rfc2217://[::1]:4000?nopace", "rfc2217://[::1]:4000"},
    };
    for (const Case& c : cases) EXPECT_EQ(com_line_path(c.value), c.path) << c.value;
}

TEST(ComLine, LineOptionsAndNetworkErrorsNameTheSetting) {
    const int port = testing_host::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(port);
    struct Case {
        std::string value;
        std::string error;
    };
    const std::string unknown =
        "\" (the options after the last ? are: pace, nopace; a path with a ? in it ends with one more ?)";
    const Case cases[] = {
        {"/dev/pts/3?fast", "MXC_COM1=/dev/pts/3?fast: unknown line option \"fast" + unknown},
        {"/dev/pts/3?pace,fast", "MXC_COM1=/dev/pts/3?pace,fast: unknown line option \"fast" + unknown},
        {"tcp://127.0.0.1:" + p + "?no-pace",
         "MXC_COM1=tcp://127.0.0.1:" + p + "?no-pace: unknown line option \"no-pace" + unknown},
        {"tcp://127.0.0.1:" + p + "?nopace,pace",
         "MXC_COM1=tcp://127.0.0.1:" + p +
             "?nopace,pace: the line options pace and nopace cannot go together"},
        {"rfc2217://127.0.0.1:" + p + "?nopace", "MXC_COM1=rfc2217://127.0.0.1:" + p +
                                                     "?nopace: cannot connect to 127.0.0.1:" + p +
                                                     ": Connection refused"},
        {"/nonexistent/ttyUSB7?pace",
         "MXC_COM1=/nonexistent/ttyUSB7?pace: cannot open: No such file or directory (no serial ports here; "
         "MXC_COM1=sim is the built-in simulated "
         "unit, for a trial without hardware)"},
        {"/nonexistent/odd?name?",
         "MXC_COM1=/nonexistent/odd?name?: cannot open: No such file or directory (no serial ports here; "
         "MXC_COM1=sim is the built-in simulated "
         "unit, for a trial without hardware)"},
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

// The remedy adds pace to whatever options the value has.
TEST(PtyOutpacedText, GivesTheValueWithPace) {
    const std::string why =
        ": nothing could be sent in 2000 ms: the program behind the pseudo-terminal takes bytes slower "
        "than they come (set ";
    const struct {
        std::string value;
        std::string paced;
    } cases[] = {
        {"/dev/pts/3", "/dev/pts/3?pace"},
        {"/dev/odd?name?", "/dev/odd?name?pace"},
        {"/dev/pts/3?", "/dev/pts/3?pace"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pty_outpaced_text({"MXC_COM1", c.value}, 2000),
                  "MXC_COM1=" + c.value + why + "MXC_COM1=" + c.paced + " to send them at the line's rate)")
            << c.value;
}

}  // namespace
