// Both programs over a network line: mx40sim --pty behind a serial server of the test's own on a
// loopback port (tests/support/fake_rfc2217_server.h), raw (tcp://) or over RFC 2217 (rfc2217://).
// Round trips of every byte value, a server that refuses, one that ends the connection in the middle
// of a transfer, ESC in the middle of a paced upload, mxc_nec's LH at 38400 bit/s, and a controller
// ended by a signal, after which the unit behind the server is idle for the next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/fake_rfc2217_server.h"
#include "support/loopback_client.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/sim_process.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using testing_host::count_of;
using testing_host::FakeSerialServer;
using testing_host::PtySession;
using testing_host::wait_count;
using namespace e2e;
using namespace screen;
using Clock = std::chrono::steady_clock;

// mx40sim on a pty, and a server in front of it.
struct UnitBehindAServer {
    testing_host::SimProcess unit;
    FakeSerialServer server;
    int pty = -1;

    ~UnitBehindAServer() {
        if (pty >= 0) close(pty);
    }

    // `rate`: the rate of the unit's port, as a raw server's configuration sets it (over RFC 2217 the
    // controller sets it).
    ::testing::AssertionResult start(bool telnet, const std::vector<std::string>& options,
                                     speed_t rate = B9600) {
        if (!unit.start(MX40SIM_PATH, options))
            return ::testing::AssertionFailure() << "mx40sim did not start";
        pty = open(unit.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (pty < 0 || tcgetattr(pty, &t) != 0)
            return ::testing::AssertionFailure() << "no pty " << unit.path();
        cfmakeraw(&t);
        cfsetispeed(&t, rate);
        cfsetospeed(&t, rate);
        tcsetattr(pty, TCSANOW, &t);
        server.relay_to(pty);
        FakeSerialServer::Behaviour b;
        b.telnet = telnet;
        if (!server.start(b)) return ::testing::AssertionFailure() << "the server did not start";
        return ::testing::AssertionSuccess();
    }
};

const char* protocol_name(bool telnet) {
    return telnet ? "rfc2217" : "tcp";
}

class OverTheNetwork : public ::testing::TestWithParam<std::tuple<Program, bool>> {};

std::string case_name(const ::testing::TestParamInfo<std::tuple<Program, bool>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + protocol_name(std::get<1>(info.param));
}

// A device select, then a load and a save of a kilobyte that holds every byte value, 0FFh (Telnet's
// IAC) and 1Bh (the cancel) many times over: the file comes back byte for byte.
TEST_P(OverTheNetwork, LoadAndSaveComeBackByteForByte) {
    const auto& [program, telnet] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string data;
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    data += std::string(128, '\xff') + std::string(128, '\x1b') + "\xff\xff\r\n\r" + std::string(1, '\0');
    data += random_bytes(1024 - data.size(), 5);
    folder.write("in.bin", data);
    UnitBehindAServer behind;
    ASSERT_TRUE(behind.start(telnet, {"--optime=0"}));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(with_commands(controller(program, behind.server.url(), folder),
                                      {"T27", "LBin.bin", "SBout.bin,0,3FF", "Q"}),
                        &error))
        << error;
    ASSERT_TRUE(s.wait_exit(60000)) << s.screen();
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0) << s.out();
    EXPECT_NE(s.out().find("OK: code = 27  128KBYTE EPROM\n"), std::string::npos) << s.out();
    EXPECT_EQ(folder.read("out.bin"), data);
}

// The server closes the connection while the unit sends a save (paced, it lasts a minute): the
// program says once that the port has gone, naming the setting, and ends with status 1 at once.
TEST_P(OverTheNetwork, ServerThatEndsMidSaveIsAPortThatHasGone) {
    const auto& [program, telnet] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    UnitBehindAServer behind;
    ASSERT_TRUE(behind.start(telnet, {"--optime=0", "--pace"}));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(
        with_commands(controller(program, behind.server.url(), folder), {"SBout.bin,0,FFFF", "Q"}), &error))
        << error;
    ASSERT_TRUE(s.wait_for("Save = 2048 byte\r", 60000)) << s.screen() << s.err();
    behind.server.end_client();
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    const std::string gone =
        "MXC_COM1=" + behind.server.url() + ": the port has gone (the server closed the connection)\n";
    EXPECT_EQ(s.err().substr(0, gone.size()), gone);
    EXPECT_EQ(count_of(s.err(), "has gone"), 1u) << s.err();
    EXPECT_EQ(s.exit_status(), 1);
}

// ESC while a paced upload is under way ends it at once with the user break: the line holds the
// upload back at the rate, so the program looks for the key between windows as on a real port.
TEST_P(OverTheNetwork, EscDuringAPacedUploadBreaksAtOnce) {
    const auto& [program, telnet] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("big.bin", random_bytes(0x10000, 9));  // 68 s of line time at 9600 bit/s
    UnitBehindAServer behind;
    ASSERT_TRUE(behind.start(telnet, {"--optime=0", "--pace"}));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(program, behind.server.url(), folder), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();
    s.type("LBbig.bin\r");
    ASSERT_TRUE(s.wait_for("(Y/N)", 20000)) << s.screen();
    s.type("Y\r");
    ASSERT_TRUE(s.wait_for("Load =    2 KByte\r", 60000)) << s.screen();
    const auto pressed = Clock::now();
    s.type("\x1b");
    ASSERT_TRUE(s.wait_for("user break", 20000)) << s.screen();
    EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(3)) << "the upload ran on after ESC";
    ASSERT_TRUE(wait_count(s, "MXC>", 2, 20000)) << s.screen();
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.exit_status(), 0);
}

// SIGTERM in the middle of a paced load: the program's last byte is the cancel, so the next
// controller, through the same server, finds the unit idle and its start-up and device select work.
TEST_P(OverTheNetwork, SignalMidLoadLeavesTheUnitIdle) {
    const auto& [program, telnet] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("big.bin", random_bytes(0x10000, 11));
    UnitBehindAServer behind;
    ASSERT_TRUE(behind.start(telnet, {"--optime=0", "--pace"}));
    PtySession first;
    std::string error;
    ASSERT_TRUE(first.start(
        with_commands(controller(program, behind.server.url(), folder), {"LBbig.bin", "Q"}), &error))
        << error;
    ASSERT_TRUE(first.wait_for("Load =    2 KByte\r", 60000)) << first.screen() << first.err();
    first.send_signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(10000)) << first.screen();
    ASSERT_TRUE(first.signaled()) << first.out() << first.err();
    ASSERT_TRUE(behind.server.wait_closed(1));

    PtySession next;
    ASSERT_TRUE(
        next.start(with_commands(controller(program, behind.server.url(), folder), {"T27", "Q"}), &error))
        << error;
    ASSERT_TRUE(next.wait_exit(60000)) << next.screen();
    EXPECT_EQ(next.out(), title + rom_line + device_select + "OK: code = 27  128KBYTE EPROM\n" + quiet);
    EXPECT_EQ(next.err(), "");
    EXPECT_EQ(next.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Net, OverTheNetwork, ::testing::Combine(programs, ::testing::Bool()), case_name);

class NetRefused : public ::testing::TestWithParam<Program> {};

// A server that is not there: the error names the setting, the address and the cause, and the
// program ends with status 1 before it shows anything else.
TEST_P(NetRefused, ErrorNamesTheSettingTheAddressAndTheCause) {
    const int port = testing_host::free_loopback_port();
    ASSERT_GT(port, 0);
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        const std::string url = scheme + std::string("127.0.0.1:") + std::to_string(port);
        PtySession s;
        std::string error;
        ASSERT_TRUE(s.start(with_commands(controller(GetParam(), url), {"T27", "Q"}), &error)) << error;
        ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
        EXPECT_EQ(s.err(), "MXC_COM1=" + url + ": cannot connect to 127.0.0.1:" + std::to_string(port) +
                               ": Connection refused\n");
        EXPECT_EQ(s.exit_status(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Net, NetRefused, programs, program_name);

// mxc_nec's transmit wait is 2 s: an LH at 38400 bit/s to a paced unit works over a network line,
// as the line sends no faster than the unit reads.
TEST(NetNec, PacedIntelHexLoadAt38400Works) {
    for (const bool telnet : {true, false}) {
        Folder folder;
        ASSERT_FALSE(folder.path().empty());
        folder.write("data.bin", random_bytes(0x1000, 13));
        ASSERT_TRUE(folder.run("srec_cat data.bin -binary -o in.hex -intel")) << "srec_cat";
        UnitBehindAServer behind;
        ASSERT_TRUE(behind.start(telnet, {"--optime=0", "--pace"}, B38400));
        PtySession s;
        std::string error;
        ASSERT_TRUE(s.start(with_commands(controller(nec, behind.server.url(), folder),
                                          {"-S38400", "LHin.hex", "SBout.bin,0,FFF", "Q"}),
                            &error))
            << error;
        ASSERT_TRUE(s.wait_exit(120000)) << s.screen();
        EXPECT_EQ(s.err(), "") << protocol_name(telnet);
        EXPECT_EQ(s.exit_status(), 0) << protocol_name(telnet) << s.out();
        EXPECT_EQ(folder.read("out.bin"), folder.read("data.bin")) << protocol_name(telnet);
    }
}

// ---- unpaced: ?nopace, for a far end that takes bytes as fast as they come

class Unpaced : public ::testing::TestWithParam<std::tuple<Program, bool>> {};

// mx40sim on the network without --pace, and the line unpaced: an LB of 128 KiB, whose line time at
// 9600 bit/s is 136.5 s, and its save back take far less than that; the file comes back byte for
// byte.
TEST_P(Unpaced, LoadNeedsNotItsLineTime) {
    const auto& [program, telnet] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string data = random_bytes(0x20000, 17);
    folder.write("big.bin", data);
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start_with(MX40SIM_PATH, {telnet ? "--rfc2217=0" : "--tcp=0", "--optime=0"}));
    PtySession s;
    std::string error;
    const auto start = Clock::now();
    ASSERT_TRUE(s.start(with_commands(controller(program, unit.path() + "?nopace", folder),
                                      {"T27", "LBbig.bin", "SBout.bin,0,1FFFF", "Q"}),
                        &error))
        << error;
    ASSERT_TRUE(s.wait_exit(200000)) << s.screen();
    const auto took = Clock::now() - start;
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0) << s.out();
    EXPECT_EQ(folder.read("out.bin"), data);
    const auto paced_load = std::chrono::milliseconds(0x20000LL * 10 * 1000 / 9600);
    EXPECT_LT(took, paced_load / 4) << "the load kept the pace of 9600 bit/s";
}

// ESC in the middle of a load from a pipe (a source slower than the line, so that the load lasts)
// over an unpaced line: the user break, and the unit takes the next command at once.
TEST_P(Unpaced, EscStillBreaksALoad) {
    const auto& [program, telnet] = GetParam();
    Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string fifo = folder.path() + "/slow.hex";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing_host::SimProcess unit;
    ASSERT_TRUE(unit.start_with(MX40SIM_PATH, {telnet ? "--rfc2217=0" : "--tcp=0", "--optime=0"}));
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(controller(program, unit.path() + "?nopace", folder), &error)) << error;
    ASSERT_TRUE(s.wait_for("MXC>", 20000)) << s.screen();
    s.type("LHslow.hex\r");
    ASSERT_TRUE(s.wait_for("(Y/N)", 20000)) << s.screen();
    s.type("Y\r");
    int writer = -1;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20);
         writer < 0 && Clock::now() < deadline;) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // once the load reads it
        if (writer < 0) s.wait_for("\x01", 20);
    }
    ASSERT_GE(writer, 0) << s.screen();
    std::string records;
    for (int i = 0; i < 20; ++i) records += ":10000000000102030405060708090A0B0C0D0E0F78\n";
    ASSERT_EQ(write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    ASSERT_TRUE(s.wait_for("Load = 20 line\r", 20000)) << s.screen();
    s.type("\x1b");
    s.wait_for("\x01", 200);  // the load waits for the pipe's next line, then looks at the keyboard
    ASSERT_EQ(write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    ASSERT_TRUE(s.wait_for("user break", 20000)) << s.screen();
    ASSERT_TRUE(wait_count(s, "MXC>", 2, 20000)) << s.screen();
    close(writer);
    s.type("T27\r");
    ASSERT_TRUE(wait_count(s, "MXC>", 3, 20000)) << s.screen();
    EXPECT_NE(s.screen().find("OK: code = 27  128KBYTE EPROM"), std::string::npos) << s.screen();
    s.type("Q\r");
    ASSERT_TRUE(s.wait_exit(20000)) << s.screen();
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Net, Unpaced, ::testing::Combine(programs, ::testing::Bool()), case_name);

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
