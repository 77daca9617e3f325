// The link trace as a user meets it: mxc_ibm and mxc_nec with MXC_TRACE, against the built-in unit
// and mx40sim on a pseudo-terminal. A failing load shows its offending record and the unit's 30 in
// the trace, while the programs' output stays byte for byte what it is without a trace; a trace that
// cannot be opened ends the start as a port that cannot be opened does, before the unit hears
// anything; a signal in the middle of a save leaves a trace of whole lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/ser2net_relay.h"
#include "support/sim_process.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using namespace e2e;
using testing_host::PtySession;

struct Ran {
    int status = -1;
    std::string out, err, screen;
};

// `program` in `folder` with `commands`, against `com1`, traced into `trace` when it is not empty.
Ran run(const Program& program, const std::string& com1, const Folder& folder,
        const std::vector<std::string>& commands, const std::string& trace = "") {
    PtySession::Options o = with_commands(controller(program, com1, folder), commands);
    if (!trace.empty()) o.env.emplace_back("MXC_TRACE", trace);
    PtySession s;
    std::string error;
    Ran r;
    EXPECT_TRUE(s.start(o, &error)) << error;
    EXPECT_TRUE(s.wait_exit(20000)) << s.screen();
    if (s.exited()) r.status = s.exit_status();
    r.out = s.out();
    r.err = s.err();
    r.screen = s.screen();
    return r;
}

// Where the unit is: the built-in one, mx40sim on a pseudo-terminal, or that pty behind a raw TCP
// server.
enum class Unit { built_in, pty, tcp };

class TracedLoad : public ::testing::TestWithParam<std::tuple<Program, Unit>> {};

// The second record's checksum is wrong: the unit answers 30 and the load fails. The trace holds the
// port opened, its rate, the request, the offending record as it went, and the unit's 30, in that
// order; what the program shows is the same with a trace as without.
TEST_P(TracedLoad, AFailingLoadShowsTheOffendingRecordAndTheUnitsAnswer) {
    const auto& [program, unit] = GetParam();
    Folder folder;
    const std::string bad = ":10001000000102030405060708090A0B0C0D0E0F00";
    folder.write("bad.hex", ":10000000000102030405060708090A0B0C0D0E0F78\r\n" + bad + "\r\n:00000001FF\r\n");
    testing_host::SimProcess sim;
    if (unit != Unit::built_in) {
        ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    }
    const std::vector<std::string> commands = {"LHbad.hex", after_failure};
    std::string com1;
    // A run against the unit; over TCP through a server of its own.
    const auto run_on_unit = [&](const std::string& trace) {
        testing_host::Ser2netRelay server;
        com1 = unit == Unit::built_in ? "sim:optime=0" : sim.path();
        if (unit == Unit::tcp) {
            std::string error;
            EXPECT_TRUE(
                server.start_on(folder.path(), testing_host::Ser2netRelay::Accepter::tcp, sim.path(), &error))
                << error;
            com1 = server.address();
        }
        return run(program, com1, folder, commands, trace);
    };
    const Ran plain = run_on_unit("");
    const Ran traced = run_on_unit("link.trace");
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("WARNING: check sum error\n"), std::string::npos) << plain.out;
    EXPECT_EQ(traced.status, plain.status);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.err, plain.err);
    EXPECT_EQ(traced.screen, plain.screen);

    const std::string trace = folder.read("link.trace");
    const std::string header = std::string("# ") + (program.ibm ? "mxc_ibm" : "mxc_nec") + " trace, pid ";
    EXPECT_EQ(trace.substr(0, header.size()), header) << trace;
    const std::vector<std::string> in_order = {
        " open MXC_COM1=" + com1 + "\n", " rate 9600\n",    " > LH0<0D><0A>\n", " < 01<0D><0A>\n",
        " > " + bad + "<0A>\n",          " < 30<0D><0A>\n", " end\n",
    };
    std::size_t at = 0;
    for (const std::string& line : in_order) {
        const std::size_t found = trace.find(line, at);
        ASSERT_NE(found, std::string::npos) << "no \"" << line << "\" after " << at << " in\n" << trace;
        at = found + line.size();
    }
    EXPECT_EQ(at, trace.size()) << trace;  // the end is the last line
}

INSTANTIATE_TEST_SUITE_P(
    Units, TracedLoad, ::testing::Combine(programs, ::testing::Values(Unit::built_in, Unit::pty, Unit::tcp)),
    [](const auto& info) {
        const Unit unit = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + (unit == Unit::pty   ? "_pty"
                                                            : unit == Unit::tcp ? "_tcp"
                                                                                : "_built_in");
    });

class TraceAtStartUp : public ::testing::TestWithParam<Program> {};

// A folder, or a file in a folder that is not there: the error names the setting, the file and the
// cause on standard error, and the run ends with the status of a port that cannot be opened, before
// the port is opened: the unit hears nothing and the port keeps its settings.
TEST_P(TraceAtStartUp, AFileThatCannotBeOpenedEndsTheStartBeforeThePortOpens) {
    Folder folder;
    const Ran no_port = run(GetParam(), folder.file("ttyUSB7"), folder, {"T27", "Q"});
    EXPECT_EQ(no_port.status, 1);
    const std::pair<std::string, std::string> cases[] = {
        {folder.path(), "Is a directory"},
        {folder.file("missing/link.trace"), "No such file or directory"},
    };
    for (const auto& [path, cause] : cases) {
        testing_host::PtyPair port;
        ASSERT_TRUE(port.ok());
        const termios before = port.settings();
        const Ran r = run(GetParam(), port.path, folder, {"T27", "Q"}, path);
        EXPECT_EQ(r.status, no_port.status) << path;
        EXPECT_EQ(r.err, "MXC_TRACE=" + path + ": cannot open: " + cause + "\n");
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.screen, "") << path;
        ::fcntl(port.master, F_SETFL, ::fcntl(port.master, F_GETFL) | O_NONBLOCK);
        char byte;
        EXPECT_EQ(::read(port.master, &byte, 1), -1) << path << ": the unit heard something";
        const termios after = port.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << path;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << path;
    }
}

// SIGTERM in the middle of a save of the whole buffer RAM, the receive thread busy: the program ends
// by the signal as it does without a trace, and the trace holds only whole lines.
TEST_P(TraceAtStartUp, ASignalMidSaveLeavesWholeLines) {
    Folder folder;
    PtySession::Options o =
        with_commands(controller(GetParam(), "sim:optime=0", folder), {"SHall.hex,0,7FFFF", "Q"});
    o.env.emplace_back("MXC_TRACE", "link.trace");
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("Save = ", 20000)) << s.screen();
    s.send_signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit(10000));
    EXPECT_TRUE(s.signaled());
    EXPECT_EQ(s.term_signal(), SIGTERM);
    const std::string trace = folder.read("link.trace");
    EXPECT_NE(trace.find(" > SH"), std::string::npos) << trace.substr(0, 2000);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
}

// SIGTERM in the middle of a save: the trace ends with the cancel that the signal's way out sends
// the unit (ESC), where the line sends one (a pty; the built-in unit ends with the program), and an
// end line that names the signal; both come after everything else, whole.
TEST_P(TraceAtStartUp, ASignalMidSaveEndsWithItsCancelAndAnEndLine) {
    struct Case {
        const char* name;
        bool on_a_pty;
        std::string last_lines;  // as a pattern
    };
    const Case cases[] = {
        {"a pty", true, R"( *[0-9]+\.[0-9]{3} > <1B>\n *[0-9]+\.[0-9]{3} end by SIGTERM\n)"},
        {"the built-in unit", false, R"( *[0-9]+\.[0-9]{3} end by SIGTERM\n)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        testing_host::SimProcess unit;
        std::string com1 = "sim:optime=0,pace";
        if (c.on_a_pty) {
            ASSERT_TRUE(unit.start(MX40SIM_PATH, {"--optime=0", "--pace"}));
            com1 = unit.path();
        }
        PtySession::Options o =
            with_commands(controller(GetParam(), com1, folder), {"SHall.hex,0,7FFFF", "Q"});
        o.env.emplace_back("MXC_TRACE", "link.trace");
        PtySession s;
        std::string error;
        ASSERT_TRUE(s.start(o, &error)) << error;
        ASSERT_TRUE(s.wait_for("Save = ", 20000)) << s.screen();
        s.send_signal(SIGTERM);
        ASSERT_TRUE(s.wait_exit(10000));
        EXPECT_TRUE(s.signaled());
        const std::string trace = folder.read("link.trace");
        // The tail of as many lines as the pattern has.
        std::size_t lines = 0;  // the pattern's line ends, written \n in it
        for (std::size_t at = c.last_lines.find("\\n"); at != std::string::npos;
             at = c.last_lines.find("\\n", at + 2))
            ++lines;
        std::size_t from = trace.size();
        for (std::size_t i = 0; i <= lines && from > 0; ++i) from = trace.rfind('\n', from - 1);
        const std::string tail = from == std::string::npos ? trace : trace.substr(from + 1);
        EXPECT_TRUE(std::regex_match(tail, std::regex(c.last_lines)))
            << trace.substr(trace.size() > 600 ? trace.size() - 600 : 0);
        EXPECT_EQ(trace.find(" end\n"), std::string::npos) << "one end only";
    }
}

// A trace into a named pipe whose reader goes away after the header: the rest of the trace is lost,
// and the run goes on to its end as it does without a trace (a write into the pipe must not end the
// program by SIGPIPE).
TEST_P(TraceAtStartUp, APipeWhoseReaderGoesAwayChangesNothingTheRunDoes) {
    Folder plain_folder, folder;
    const std::vector<std::string> commands = {"SHpart.hex,0,FFFF", "Q"};
    const Ran plain = run(GetParam(), "sim:optime=0", plain_folder, commands);
    ASSERT_EQ(plain.status, 0) << plain.screen;
    const std::string fifo = folder.file("link.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    PtySession::Options o = with_commands(controller(GetParam(), "sim:optime=0", folder), commands);
    o.env.emplace_back("MXC_TRACE", fifo);
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    // The header comes whole with the trace's opening; the reader leaves once it has it.
    std::string header;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (header.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char chunk[256];
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0)
            header.append(chunk, static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(reader);
    EXPECT_EQ(header.rfind("# ", 0), 0u) << header;
    ASSERT_TRUE(s.wait_exit(20000)) << s.out().substr(0, 200);
    EXPECT_FALSE(s.signaled()) << "ended by signal " << s.term_signal();
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.out(), plain.out);
    EXPECT_EQ(s.err(), plain.err);
}

INSTANTIATE_TEST_SUITE_P(Programs, TraceAtStartUp, programs, program_name);

class TracedTrouble : public ::testing::TestWithParam<Program> {};

// mx40sim ends in the middle of a save: the trace says that the port has gone, as the program does,
// and then ends.
TEST_P(TracedTrouble, AUnitThatGoesMidSaveIsAPortGone) {
    Folder folder;
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0", "--pace"}));
    PtySession::Options o =
        with_commands(controller(GetParam(), sim.path(), folder), {"SHall.hex,0,7FFFF", "Q"});
    o.env.emplace_back("MXC_TRACE", "link.trace");
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_for("Save = ", 20000)) << s.screen();
    sim.stop(SIGTERM);
    ASSERT_TRUE(s.wait_exit(20000));
    EXPECT_EQ(s.exit_status(), 1);
    const std::string gone = "MXC_COM1=" + sim.path() + ": the port has gone (hang-up)";
    EXPECT_EQ(s.err().substr(0, gone.size()), gone) << s.err();
    const std::string trace = folder.read("link.trace");
    const std::string said = " gone: " + sim.path() + ": the port has gone (hang-up)\n";
    const std::size_t at = trace.find(said);
    ASSERT_NE(at, std::string::npos) << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
    EXPECT_EQ(trace.find(" gone: ", at + 1), std::string::npos) << "said twice";
    EXPECT_EQ(trace.substr(trace.size() - 5), " end\n");
}

// ESC in the middle of a save from mx40sim on an unpaced pty, the receive thread busy with the
// stream: a user break as without a trace, and the trace shows the ESC going out and the end.
TEST_P(TracedTrouble, EscapeMidSaveIsAUserBreakAsWithoutATrace) {
    Folder folder;
    testing_host::SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    for (unsigned long lines : {2ul, 1000ul, 5000ul}) {
        SCOPED_TRACE(lines);
        PtySession::Options o =
            with_commands(controller(GetParam(), sim.path(), folder), {"SHall.hex,0,7FFFF", after_failure});
        o.env.emplace_back("MXC_TRACE", "link.trace");
        PtySession s;
        std::string error;
        ASSERT_TRUE(s.start(o, &error)) << error;
        ASSERT_TRUE(s.wait_for(format("Save = %10lu line\r", lines), 30000)) << s.screen();
        s.type("\x1b");
        ASSERT_TRUE(s.wait_exit(60000)) << s.out();
        EXPECT_EQ(s.out(), screen::title + screen::rom_line +
                               save_lines(screen::save_hex, "ALL.HEX", 0, 0x7FFFF, 0) + wait_cover +
                               "WARNING: user break\n\n");
        EXPECT_EQ(s.err(), "");
        EXPECT_EQ(s.exit_status(), 1);
        const std::string trace = folder.read("link.trace");
        const std::size_t run = trace.rfind("\n# ");
        const std::size_t escape = trace.find(" > <1B>\n", run == std::string::npos ? 0 : run);
        EXPECT_NE(escape, std::string::npos);
        EXPECT_EQ(trace.substr(trace.size() - 5), " end\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, TracedTrouble, programs, program_name);

// A unit that never answers: mxc_nec's 2-s receive wait runs out, and the trace says so after the
// request it waited on. (mxc_ibm's wait of 32.8 s is left to the unit tests of the trace.)
TEST(TracedTimeOut, TheReceiveWaitOfMxcNecThatRunsOutIsNoted) {
    Folder folder;
    const Ran r = run(nec, "sim:fault=mute", folder, {"T27", "Q"}, "link.trace");
    EXPECT_EQ(r.status, 1);
    const std::string trace = folder.read("link.trace");
    const std::size_t request = trace.find(" > ON<0D><0A>\n");
    ASSERT_NE(request, std::string::npos) << trace;
    const std::size_t note = trace.find(" time-out: no byte received in 2000 ms\n", request);
    ASSERT_NE(note, std::string::npos) << trace;
    EXPECT_EQ(trace.find(" < ", request), std::string::npos) << trace;
}

#endif

}  // namespace
