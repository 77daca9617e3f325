// mx40gang as a user meets it: one job on units of every kind at once (the built-in unit, mx40sim on
// a pty and over RFC 2217, ser2net in front of a pty), a unit that fails its verify, one whose
// server is killed mid-load, one in use by another controller, one far slower than the others; a
// bad job; Ctrl-C mid-round and mid-load; serial numbers across two runs with a SIGKILL between; the
// live view in a real terminal (tmux) and the plain lines on a pipe. The report and the events are
// read back by Python's csv and json modules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_programs.h"
#include "support/fake_machine.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/ser2net_relay.h"
#include "support/sim_process.h"
#include "support/socat_relay.h"

namespace {

using e2e::Folder;
using testing_host::PtySession;
using testing_host::SimProcess;

// mx40gang in `folder` with `args`, standard output and error on pipes unless `terminal`.
PtySession::Options gang(const Folder& folder, const std::vector<std::string>& args, bool terminal = false) {
    PtySession::Options o;
    o.argv = {MX40GANG_PATH};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = testing_host::controller_env("", "C");
    o.cwd = folder.path();
    o.stdout_pipe = !terminal;
    o.stderr_pipe = true;
    return o;
}

// What python3 prints for `script` run in `folder`.
std::string python(const Folder& folder, const std::string& script) {
    folder.write("check.py", script);
    const std::string command = "cd '" + folder.path() + "' && python3 check.py 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The checksums of the "OK: SUM" lines in a transcript, in order.
std::vector<std::string> sums_in(const std::string& transcript) {
    std::vector<std::string> sums;
    const std::regex sum("OK: SUM = ([0-9A-F]{4})H");
    for (std::sregex_iterator it(transcript.begin(), transcript.end(), sum), end; it != end; ++it)
        sums.push_back((*it)[1]);
    return sums;
}

// Reads the events in `text` (one JSON object a line) with Python and prints, a line each, what
// every unit's end said: "unit result failed_command code" ("comm" for either communication
// error), and "exit N" of job_end. Fails the
// run when a line is not JSON, lacks "v": 1, a UTC time to the millisecond or an event.
const char* const events_summary = R"(
import json, re, sys
ends = []
for line in open("events.jsonl", encoding="utf-8"):
    line = line.rstrip("\r\n")
    if not line:
        continue
    e = json.loads(line)
    assert e["v"] == 1, line
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", e["t"]), line
    if e["event"] == "unit_end":
        code = "comm" if e["code"] in (0x1000, 0x2000) else e["code"]
        ends.append("%s %s %s %s" % (e["unit"], e["result"], e["failed_command"], code))
    if e["event"] == "job_end":
        ends.append("exit %d" % e["exit_status"])
print("\n".join(sorted(ends)))
)";

// The CSV report's rows as "label result failed_command checksums", sorted.
const char* const report_summary = R"(
import csv
rows = list(csv.DictReader(open("report.csv", newline="", encoding="utf-8")))
print("\n".join(sorted("%s %s %s %s" % (r["label"], r["result"], r["failed_command"], r["checksums"])
                       for r in rows)))
)";

std::string job_checksums(const std::vector<std::string>& sums) {
    return "W0,1FFF=" + sums.at(0) + "; V0,1FFF=" + sums.at(1);
}

// The same job on one unit, run by mxc_ibm itself: the checksums every unit must give.
std::vector<std::string> single_controller_sums(const Folder& folder) {
    PtySession controller;
    EXPECT_TRUE(
        controller.start(e2e::with_commands(e2e::controller(e2e::ibm, "sim:optime=0", folder),
                                            {"-S38400", "T27", "LBimg.bin", "W0,1FFF", "V0,1FFF", "Q"})));
    EXPECT_TRUE(controller.wait_exit());
    EXPECT_EQ(controller.exit_status(), 0);
    return sums_in(controller.out());
}

TEST(Gang, MixedUnitsPassWithTheControllersChecksumsWhileOneFailsVerifyAndOneServerIsKilled) {
    Folder folder;
    folder.write("img.bin", e2e::random_bytes(0x2000, 29));
    const std::vector<std::string> sums = single_controller_sums(folder);
    ASSERT_EQ(sums.size(), 2u);

    SimProcess pty1, pty2, net1, bad, killed;
    ASSERT_TRUE(pty1.start(MX40SIM_PATH, {"--optime=0"}));
    ASSERT_TRUE(pty2.start(MX40SIM_PATH, {"--optime=0"}));
    ASSERT_TRUE(net1.start_with(MX40SIM_PATH, {"--rfc2217=0", "--optime=0"}));
    // A unit on another machine's serial port, behind ser2net there.
    testing_host::Ser2netRelay relay;
    std::string relay_error;
    ASSERT_TRUE(relay.start(folder.path(), testing_host::Ser2netRelay::Accepter::rfc2217, MX40SIM_PATH,
                            {"--optime=0"}, &relay_error))
        << relay_error;
    ASSERT_TRUE(bad.start(MX40SIM_PATH, {"--optime=0", "--fault=status=CP:12"}));
    // A network line keeps the line's pace: at 38400 bit/s the 8 KiB take some 2 s, and this unit is
    // killed after its first kilobyte.
    ASSERT_TRUE(killed.start_with(MX40SIM_PATH, {"--rfc2217=0", "--optime=0", "--pace"}));

    PtySession run;
    PtySession::Options o =
        gang(folder,
             {"--json", "-S38400", "--logs", "run", "--report", "report.csv", "in1=sim:optime=0",
              "in2=sim:optime=0", "pty1=" + pty1.path(), "pty2=" + pty2.path(), "net1=" + net1.path(),
              "s2n=" + relay.address(), "bad=" + bad.path(), "killed=" + killed.path(), "--", "T27",
              "LBimg.bin", "W0,1FFF", "V0,1FFF"},
             true);
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_for(R"("event": "progress", "unit": "killed")", 20000)) << run.screen();
    killed.stop(SIGKILL);
    ASSERT_TRUE(run.wait_exit(30000));
    EXPECT_EQ(run.exit_status(), 2);
    std::string events = run.screen();
    events.erase(std::remove(events.begin(), events.end(), '\r'), events.end());
    folder.write("events.jsonl", events);

    std::string ends = "bad failed V0,1FFF 18\nexit 2\n";
    for (const char* unit : {"in1", "in2"}) ends += std::string(unit) + " passed None None\n";
    ends += "killed unreachable LBimg.bin comm\n";
    for (const char* unit : {"net1", "pty1", "pty2", "s2n"})
        ends += std::string(unit) + " passed None None\n";
    EXPECT_EQ(python(folder, events_summary), ends);
    const std::string sum_list = job_checksums(sums);
    std::string rows = "bad failed V0,1FFF W0,1FFF=" + sums[0] + "\n";
    for (const char* unit : {"in1", "in2"}) rows += std::string(unit) + " passed  " + sum_list + "\n";
    rows += "killed unreachable LBimg.bin \n";
    for (const char* unit : {"net1", "pty1", "pty2", "s2n"})
        rows += std::string(unit) + " passed  " + sum_list + "\n";
    EXPECT_EQ(python(folder, report_summary), rows);
    // Each unit's log is its transcript: what mxc_ibm prints for the same job.
    EXPECT_EQ(sums_in(folder.read("run/pty1.log")), sums);
    EXPECT_EQ(sums_in(folder.read("run/s2n.log")), sums);
    EXPECT_NE(run.err().find("mx40gang: bad: failed: V0,1FFF: verify error\n"), std::string::npos)
        << run.err();
}

// A job that cannot run as given is refused before any unit is opened: one line, status 64.
TEST(Gang, BadJobExits64WithOneLineAndNothingSent) {
    Folder folder;
    folder.write("img.bin", "\x01\x02\x03\x04");
    const struct {
        std::vector<std::string> job;
        std::string line;
    } cases[] = {
        {{"T27", "X1"}, "mx40gang: X1: no such command\n"},
        {{"T27", "LBmissing.bin"},
         "mx40gang: LBmissing.bin: missing.bin: cannot open: No such file or directory\n"},
        {{"T27", "SHout.hex,0,FF"},
         "mx40gang: SHout.hex,0,FF: a save would have every unit write the one file\n"},
    };
    for (const auto& c : cases) {
        testing_host::PtyPair unit;
        ASSERT_TRUE(unit.ok());
        std::vector<std::string> args{"--logs", "run", "u=" + unit.path, "--"};
        args.insert(args.end(), c.job.begin(), c.job.end());
        PtySession run;
        ASSERT_TRUE(run.start(gang(folder, args)));
        ASSERT_TRUE(run.wait_exit());
        EXPECT_EQ(run.exit_status(), 64) << c.line;
        EXPECT_EQ(run.err(), c.line);
        EXPECT_EQ(run.out(), "");
        ::fcntl(unit.master, F_SETFL, O_NONBLOCK);
        char byte;
        EXPECT_EQ(::read(unit.master, &byte, 1), -1) << "a byte reached the unit: " << c.line;
        EXPECT_FALSE(std::filesystem::exists(folder.file("run"))) << c.line;
    }
}

// A port another controller holds is reported busy at once; the other units go on.
TEST(Gang, UnitInUseByAnotherControllerIsBusy) {
    Folder folder;
    SimProcess sim;
    ASSERT_TRUE(sim.start(MX40SIM_PATH, {"--optime=0"}));
    PtySession holder;
    ASSERT_TRUE(holder.start(e2e::controller(e2e::ibm, sim.path())));
    ASSERT_TRUE(holder.wait_for("MXC>"));
    PtySession run;
    ASSERT_TRUE(
        run.start(gang(folder, {"--logs", "run", "held=" + sim.path(), "free=sim:optime=0", "--", "T27"})));
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_status(), 3);
    EXPECT_NE(run.out().find("held: busy: MXC_COM1=" + sim.path() +
                             ": cannot open: Device or resource busy (another program is using the port)\n"),
              std::string::npos)
        << run.out();
    EXPECT_NE(run.out().find("free: passed\n"), std::string::npos) << run.out();
    holder.type("Q\r");
    EXPECT_TRUE(holder.wait_exit());
}

// ser2net's raw accepter, while a controller holds its port, says so as data and closes: that unit
// is busy, not unreachable, and the others go on.
TEST(Gang, UnitBehindARawSer2netPortInUseIsBusy) {
    Folder folder;
    testing_host::Ser2netRelay relay;
    std::string relay_error;
    ASSERT_TRUE(relay.start(folder.path(), testing_host::Ser2netRelay::Accepter::tcp, MX40SIM_PATH,
                            {"--optime=0"}, &relay_error))
        << relay_error;
    PtySession holder;
    ASSERT_TRUE(holder.start(e2e::controller(e2e::ibm, relay.address())));
    ASSERT_TRUE(holder.wait_for("MXC>", 20000)) << holder.screen();
    PtySession run;
    ASSERT_TRUE(run.start(
        gang(folder, {"--logs", "run", "held=" + relay.address(), "free=sim:optime=0", "--", "T27"})));
    ASSERT_TRUE(run.wait_exit(20000));
    EXPECT_EQ(run.exit_status(), 3) << run.out() << relay.log();
    EXPECT_NE(run.out().find("held: busy: (connect): Communication Error.\n"), std::string::npos)
        << run.out();
    EXPECT_NE(run.out().find("free: passed\n"), std::string::npos) << run.out();
    // What the controller would have said: the server's own words.
    const std::string transcript = folder.read("run/held.log");
    EXPECT_NE(
        transcript.find("MXC_COM1=" + relay.address() +
                        ": the port has gone (the server closed the connection: \"Port already in use\")\n"),
        std::string::npos)
        << transcript;
    // The holder was never disturbed.
    holder.type("T27\r");
    EXPECT_TRUE(testing_host::wait_count(holder, "MXC>", 2, 20000)) << holder.screen();
    EXPECT_NE(holder.screen().find("OK: code = 27"), std::string::npos) << holder.screen();
    holder.type("Q\r");
    EXPECT_TRUE(holder.wait_exit(20000)) << holder.screen();
}

// --ports lists this machine's serial ports as the controllers' --ports does, whatever else is
// given before "--", and nothing runs; after "--" it is refused as the job's.
TEST(Gang, PortsListsTheSerialPortsOfTheMachine) {
    testing_host::FakeMachine machine;
    machine.add_uart("ttyS0", "serial8250", "serial8250", true, "4", "0x3F8", "4");
    machine.add_usb("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2",
                    {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "ftdi_sio");
    machine.add_dev_link("serial/by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    const std::string listing =
        "/dev/ttyS0 driver=serial8250 io=0x3F8 irq=4\n"
        "/dev/ttyUSB0 driver=ftdi_sio usb=0403:6001 maker=\"FTDI\" product=\"FT232R USB UART\" "
        "serial=\"A50285BI\" by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"--ports"}, 0, listing},
        {{"--bogus", "sim", "--ports", "--help"}, 0, listing},
        {{"--ports", "--version"}, 0, listing},
        {{"--version", "--ports"}, 0, "mx40gang 1.0.0\n"},
        {{"sim", "--", "--ports"}, 64, ""},
    };
    for (const Case& c : cases) {
        Folder folder;
        PtySession::Options o = gang(folder, c.args);
        o.env.push_back({"MX40_PORTS_ROOT", machine.root().string()});
        PtySession run;
        ASSERT_TRUE(run.start(o));
        ASSERT_TRUE(run.wait_exit(20000)) << c.args.front();
        EXPECT_EQ(run.exit_status(), c.status) << c.args.back();
        EXPECT_EQ(run.out(), c.out) << c.args.back();
        if (c.status == 0) {
            EXPECT_EQ(run.err(), "") << c.args.back();
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.args.back();
    }
    // A listing that could not be written is no success.
    Folder folder;
    PtySession::Options o = gang(folder, {});
    o.argv = {"/bin/sh", "-c", "exec \"$0\" --ports >/dev/full", MX40GANG_PATH};
    o.env.push_back({"MX40_PORTS_ROOT", machine.root().string()});
    PtySession full;
    ASSERT_TRUE(full.start(o));
    ASSERT_TRUE(full.wait_exit(20000));
    EXPECT_EQ(full.exit_status(), 1);
    EXPECT_EQ(full.err(), "mx40gang: write error on standard output: No space left on device\n");
}

// Ctrl-C in the live view cancels every unit as a controller's signal does: the units are left
// idle (a controller after it works at once), the report says cancelled, the status is 4.
TEST(Gang, CtrlCMidRoundCancelsEveryUnitAndWritesTheReport) {
    Folder folder;
    SimProcess a, b;
    ASSERT_TRUE(a.start(MX40SIM_PATH, {}));
    ASSERT_TRUE(b.start(MX40SIM_PATH, {}));
    PtySession run;
    ASSERT_TRUE(run.start(
        gang(folder, {"--logs", "run", "a=" + a.path(), "b=" + b.path(), "--", "T27", "W0,1FFFF"}, true)));
    ASSERT_TRUE(run.wait_for("W0,1FFFF"));
    ASSERT_TRUE(run.wait_for("0.3 s"));
    run.type("\x03");
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_status(), 4);
    EXPECT_EQ(python(folder,
                     "import csv\nprint([(r['label'], r['result'], r['failed_command']) for r in "
                     "csv.DictReader(open('run/report.csv', newline=''))])\n"),
              "[('a', 'cancelled', 'W0,1FFFF'), ('b', 'cancelled', 'W0,1FFFF')]\n");
    for (SimProcess* sim : {&a, &b}) {
        PtySession after;
        ASSERT_TRUE(after.start(e2e::with_commands(e2e::controller(e2e::ibm, sim->path()), {"T27", "Q"})));
        ASSERT_TRUE(after.wait_exit());
        EXPECT_EQ(after.exit_status(), 0) << after.out() << after.err();
    }
}

// The bytes of `number` in `format`, 4 of them, as the dump shows them.
std::string dump_bytes(const std::string& format, unsigned number) {
    unsigned b[4];
    char digits[16];
    if (format == "le" || format == "be") {
        for (int i = 0; i < 4; ++i) b[i] = (number >> (8 * (format == "le" ? i : 3 - i))) & 0xFF;
    } else if (format == "bcd") {
        std::snprintf(digits, sizeof digits, "%08u", number);
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<unsigned>((digits[2 * i] - '0') * 16 + digits[2 * i + 1] - '0');
    } else {
        std::snprintf(digits, sizeof digits, format == "ascii-hex" ? "%04X" : "%04u", number);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(digits[i]);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return text;
}

// The numbers the dumps of address 100 in a log show, read as `format`.
std::vector<std::string> dumped(const std::string& log) {
    std::vector<std::string> rows;
    const std::regex row("\n00100 ((?:[0-9A-F]{2} ){3}[0-9A-F]{2})");
    for (std::sregex_iterator it(log.begin(), log.end(), row), end; it != end; ++it) rows.push_back((*it)[1]);
    return rows;
}

class GangSerial : public ::testing::TestWithParam<std::string> {};

TEST_P(GangSerial, NumbersFromFirstLandAtTheAddressInEachUnitsBuffer) {
    Folder folder;
    folder.write("img.bin", std::string(0x200, '\xAA'));
    std::vector<std::string> args{"--logs",         "run",        "--report",        "report.json",
                                  "--serial",       "100,4,1000", "--serial-format", GetParam(),
                                  "--serial-state", "next.txt"};
    for (int i = 0; i < 8; ++i) args.push_back("u" + std::to_string(i) + "=sim:optime=0");
    for (const char* command : {"--", "T27", "LBimg.bin", "D100,103"}) args.push_back(command);
    PtySession run;
    ASSERT_TRUE(run.start(gang(folder, args)));
    ASSERT_TRUE(run.wait_exit(20000));
    EXPECT_EQ(run.exit_status(), 0) << run.out() << run.err();
    for (int i = 0; i < 8; ++i) {
        const std::vector<std::string> rows = dumped(folder.read("run/u" + std::to_string(i) + ".log"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], dump_bytes(GetParam(), 1000 + i)) << "unit " << i;
    }
    EXPECT_EQ(folder.read("next.txt"), "next=1008\n");
    EXPECT_EQ(python(folder,
                     "import json\nr = json.load(open('report.json'))\nprint(r['v'], sorted((x['label'], "
                     "x['serial']) for x in r['rows'])[:2])\n"),
              "1 [('u0', 1000), ('u1', 1001)]\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, GangSerial, ::testing::Values("le", "be", "bcd", "ascii-hex", "ascii-dec"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// A run killed outright (SIGKILL: nothing of it runs on) in the middle of its rounds: the next run
// gives only numbers past every one the first took, and no number lands twice.
TEST(Gang, SerialNumbersAfterSigkillNeverRepeat) {
    Folder folder;
    folder.write("img.bin", std::string(0x200, '\x55'));
    auto args_for = [](const std::string& logs, bool rounds_until_stopped) {
        std::vector<std::string> args{"--logs",          logs, "--quiet",        "--serial", "100,4,1000",
                                      "--serial-format", "be", "--serial-state", "next.txt"};
        if (rounds_until_stopped) args.insert(args.end(), {"--rounds", "0", "--every", "0"});
        for (int i = 0; i < 4; ++i) args.push_back("u" + std::to_string(i) + "=sim:optime=0");
        for (const char* command : {"--", "T27", "LBimg.bin", "D100,103"}) args.push_back(command);
        return args;
    };
    PtySession first;
    ASSERT_TRUE(first.start(gang(folder, args_for("one", true))));
    // Killed once it has taken its second round's numbers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (folder.read("next.txt") != "next=1012\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first.send_signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit());
    const std::string kept = folder.read("next.txt");
    ASSERT_EQ(kept.rfind("next=", 0), 0u) << kept;
    const unsigned next = static_cast<unsigned>(std::stoul(kept.substr(5)));
    EXPECT_GE(next, 1012u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its units' runs end on their own

    PtySession second;
    ASSERT_TRUE(second.start(gang(folder, args_for("two", false))));
    ASSERT_TRUE(second.wait_exit(20000));
    EXPECT_EQ(second.exit_status(), 0) << second.err();
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        for (const char* run : {"one", "two"}) {
            const std::string log = folder.read(std::string(run) + "/u" + std::to_string(i) + ".log");
            for (const std::string& number : dumped(log)) EXPECT_TRUE(seen.insert(number).second) << number;
        }
        const std::vector<std::string> second_rows =
            dumped(folder.read("two/u" + std::to_string(i) + ".log"));
        ASSERT_EQ(second_rows.size(), 1u);
        EXPECT_EQ(second_rows[0], dump_bytes("be", next + i));
    }
}

// The report's rows as "label result start duration", in the units' order.
const char* const report_times = R"(
import csv, datetime
for r in csv.DictReader(open("run/report.csv", newline="", encoding="utf-8")):
    start = datetime.datetime.fromisoformat(r["start"].replace("Z", "+00:00")).timestamp()
    print(r["label"], r["result"], "%.3f" % start, r["duration_s"])
)";

// A unit whose every reply comes late (its line as slow as a bad cable) takes far longer than the
// others; it is first in the list, so a run that took the units in turn would hold the others back
// behind it. Every fast unit ends before it does. On a pipe the run prints plain lines only.
TEST(Gang, SlowUnitDoesNotHoldUpTheOthersAndAPipeGetsPlainLines) {
    Folder folder;
    folder.write("img.bin", e2e::random_bytes(0x800, 7));
    SimProcess slow, fast1, fast2, fast3;
    ASSERT_TRUE(slow.start(MX40SIM_PATH, {"--pace", "--optime=0", "--fault=late=300"}));
    for (SimProcess* sim : {&fast1, &fast2, &fast3})
        ASSERT_TRUE(sim->start(MX40SIM_PATH, {"--pace", "--optime=0"}));
    PtySession run;
    ASSERT_TRUE(
        run.start(gang(folder, {"-S38400", "--logs", "run", "slow=" + slow.path(), "fast1=" + fast1.path(),
                                "fast2=" + fast2.path(), "fast3=" + fast3.path(), "--", "T27", "LBimg.bin",
                                "W0,7FF", "V0,7FF"})));
    ASSERT_TRUE(run.wait_exit(30000));
    EXPECT_EQ(run.exit_status(), 0) << run.out() << run.err();

    std::map<std::string, std::pair<double, double>> ends;  // label: end, duration
    std::istringstream rows(python(folder, report_times));
    for (std::string label, result; rows >> label >> result;) {
        double start = 0, duration = 0;
        rows >> start >> duration;
        EXPECT_EQ(result, "passed") << label;
        ends[label] = {start + duration, duration};
    }
    ASSERT_EQ(ends.size(), 4u);
    std::string durations;
    for (const auto& [label, end] : ends) durations += label + " " + std::to_string(end.second) + " s; ";
    for (const char* fast : {"fast1", "fast2", "fast3"})
        EXPECT_LT(ends[fast].first, ends["slow"].first)
            << fast << " ended after the slow unit: " << durations;

    // Plain lines on a pipe: no cursor movement, no colours, no carriage returns, and every line one
    // of the run's own.
    const std::string out = run.out();
    EXPECT_EQ(out.find('\033'), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    const std::regex plain(
        "mx40gang: 4 units, run folder run"
        "|(slow|fast[123]): (T27|LBimg\\.bin|W0,7FF|V0,7FF): OK(: SUM = [0-9A-F]{4}H)? \\(\\d+\\.\\d s\\)"
        "|(slow|fast[123]): passed"
        "|4 units, round 1/1: 4 passed, 0 failed, 0 unreachable, 0 busy, 0 cancelled, 0 running; yield 4/4");
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, plain)) << line;
    EXPECT_EQ(count, 1 + 4 * 5 + 1) << out;
}

// Ctrl-C in the middle of the units' loads, over a pty, RFC 2217, ser2net and a relay that passes no
// hang-up (socat between two ptys, where only the cancel the worker sends stops the unit's load):
// each unit is left idle (a controller after it selects a device at once, without a reply wait that
// times out), the report says where each was cancelled.
TEST(Gang, CtrlCMidLoadLeavesUnitsOfEveryKindIdle) {
    Folder folder;
    folder.write("img.bin", e2e::random_bytes(0x4000, 11));
    SimProcess pty, net, behind_socat;
    ASSERT_TRUE(pty.start(MX40SIM_PATH, {"--pace", "--optime=0"}));
    ASSERT_TRUE(net.start_with(MX40SIM_PATH, {"--rfc2217=0", "--pace", "--optime=0"}));
    testing_host::Ser2netRelay relay;
    std::string relay_error;
    ASSERT_TRUE(relay.start(folder.path(), testing_host::Ser2netRelay::Accepter::rfc2217, MX40SIM_PATH,
                            {"--pace", "--optime=0"}, &relay_error))
        << relay_error;
    testing_host::SocatRelay socat;
    ASSERT_TRUE(socat.start(folder.path())) << "socat did not start (tools/setup.sh installs it)";
    ASSERT_TRUE(behind_socat.start_on_device(MX40SIM_PATH, socat.unit_end(), {"--pace", "--optime=0"}));
    // The unit's end of the relay keeps its own rate, 9600 bit/s, and the controller's end paces
    // itself at the rate set (?pace): every unit's line at 9600.
    const std::map<std::string, std::string> units = {{"pty", pty.path()},
                                                      {"net", net.path()},
                                                      {"s2n", relay.address()},
                                                      {"socat", socat.controller_end() + "?pace"}};
    std::vector<std::string> args{"--json", "-S9600", "--logs", "run"};
    for (const auto& [label, setting] : units) args.push_back(label + "=" + setting);
    for (const char* command : {"--", "T27", "LBimg.bin", "V0,3FFF"}) args.push_back(command);
    PtySession run;
    ASSERT_TRUE(run.start(gang(folder, args, true)));
    for (const auto& [label, setting] : units)
        ASSERT_TRUE(run.wait_for(R"("event": "progress", "unit": ")" + label + "\"", 20000)) << run.screen();
    run.type("\x03");
    ASSERT_TRUE(run.wait_exit(20000));
    EXPECT_EQ(run.exit_status(), 4) << run.err();
    EXPECT_EQ(python(folder,
                     "import csv\nprint(sorted((r['label'], r['result'], r['failed_command']) for r in "
                     "csv.DictReader(open('run/report.csv', newline=''))))\n"),
              "[('net', 'cancelled', 'LBimg.bin'), ('pty', 'cancelled', 'LBimg.bin'), ('s2n', 'cancelled', "
              "'LBimg.bin'), ('socat', 'cancelled', 'LBimg.bin')]\n");
    for (const auto& [label, setting] : units) {
        PtySession after;
        ASSERT_TRUE(after.start(e2e::with_commands(e2e::controller(e2e::ibm, setting), {"T27", "Q"})));
        ASSERT_TRUE(after.wait_exit(10000)) << label << " was not idle: " << after.screen();
        EXPECT_EQ(after.exit_status(), 0) << label << ": " << after.out() << after.err();
    }
}

// tmux, a terminal of its own on a socket in the test's folder.
class Tmux {
  public:
    explicit Tmux(const Folder& folder) : socket_(folder.file("tmux.sock")) {}
    ~Tmux() { command("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // What tmux printed for `arguments`.
    std::string command(const std::string& arguments) const {
        std::string out;
        const std::string line = "tmux -f /dev/null -S '" + socket_ + "' " + arguments + " 2>&1";
        if (FILE* p = ::popen(line.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }
    // The pane's lines as they are shown, a row that the terminal wrapped joined again.
    std::vector<std::string> screen() const {
        std::vector<std::string> lines;
        std::istringstream in(command("capture-pane -p -J -t gang"));
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }
    // Waits until a line of the screen matches `pattern`; the screen then.
    std::vector<std::string> wait_for(const std::regex& pattern, int timeout_ms = 15000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<std::string> lines;
        do {
            lines = screen();
            for (const std::string& line : lines)
                if (std::regex_search(line, pattern)) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "never on the screen: " << ::testing::PrintToString(lines);
        return lines;
    }

  private:
    std::string socket_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// What a view of `width` columns must be: every row within the width, as tmux shows it with wrapped
// rows joined again; one row per unit (a view that lost count of its rows on a resize leaves old ones
// behind); the summary line.
void expect_fitted_view(const std::vector<std::string>& lines, std::size_t width,
                        const std::string& summary) {
    for (const std::string& line : lines) EXPECT_LE(line.size(), width) << joined(lines);
    for (const char* label : {"bay1 ", "bay2 ", "a-very-long-"}) {
        const auto rows = std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.rfind(label, 0) == 0; });
        EXPECT_EQ(rows, 1) << label << "\n" << joined(lines);
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(summary, 0) == 0; }),
              1)
        << joined(lines);
}

// The live view in a real terminal at 80 columns, widened to 132 and narrowed again mid-load: rows
// fitted to the width each time (the long label cut to a fifth of it), none wrapped, one row per
// unit, the summary line; at the end every unit's result.
TEST(Gang, LiveViewFitsATerminalAt80And132ColumnsAndFollowsAResize) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    folder.write("img.bin", e2e::random_bytes(0x1800, 5));
    const std::string long_label = "a-very-long-label-for-the-unit-on-the-left-bench";
    const std::string command = "cd '" + folder.path() + "' && env -u MX40 -u MXC_COM1 -u LC_ALL LANG=C '" +
                                MX40GANG_PATH + "' -S9600 --logs run bay1=sim:pace,optime=0 " + long_label +
                                "=sim:pace,optime=0 bay2=sim:pace,optime=0 -- T27 LBimg.bin; echo exit=\\$?; "
                                "sleep 60";
    Tmux tmux(folder);
    ASSERT_EQ(tmux.command("new-session -d -s gang -x 80 -y 20 \"" + command + "\""), "");

    const std::regex bar(R"(\[[#.]{20}\] +\d+% \d+/6144 B)");
    std::vector<std::string> lines = tmux.wait_for(bar);
    expect_fitted_view(lines, 80, "3 units, round 1/1: 0 passed, 0 failed, 0 busy, 3 running; yield 0/0");
    EXPECT_NE(joined(lines).find("\na-very-long-lab~ LBimg.bin      ["), std::string::npos) << joined(lines);

    tmux.command("resize-window -t gang -x 132 -y 20");
    lines = tmux.wait_for(std::regex("^a-very-long-label-for-the~ +LBimg\\.bin"));
    expect_fitted_view(
        lines, 132, "3 units, round 1/1: 0 passed, 0 failed, 0 unreachable, 0 busy, 0 cancelled, 3 running");

    tmux.command("resize-window -t gang -x 80 -y 20");
    lines = tmux.wait_for(std::regex("^a-very-long-lab~ LBimg\\.bin"));
    expect_fitted_view(lines, 80, "3 units, round 1/1: ");

    lines = tmux.wait_for(std::regex("^exit=0$"));
    expect_fitted_view(lines, 80, "3 units, round 1/1: 3 passed, 0 failed, 0 busy, 0 running; yield 3/3");
    const std::regex passed("(bay1|bay2|a-very-long-lab~) +LBimg\\.bin +passed");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return std::regex_match(line, passed); }),
              3)
        << joined(lines);
}

}  // namespace
