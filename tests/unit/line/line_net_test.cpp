// The network line against a serial server of the test's own on a loopback port: the address it is
// named by, its errors, the opening of RFC 2217, data both ways with every byte value, CTS from the
// server (or on where the server cannot say), the pace it keeps, a request that leaves whole, RTS
// off, a connection that ends, and the byte of a fatal signal.
#include "line/line_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/system.h"
#include "line/line_pace.h"
#include "line/rfc2217.h"
#include "line/tx_window.h"
#include "support/fake_rfc2217_server.h"
#include "support/loopback_client.h"
#include "support/received_bytes.h"

namespace {

namespace t = host::rfc2217;
using Clock = std::chrono::steady_clock;
using testing_host::FakeSerialServer;
using Request = std::vector<std::uint8_t>;

std::unique_ptr<host::Line> open_line(const std::string& url) {
    std::string error;
    std::unique_ptr<host::Line> line = host::open_net_line(url, &error);
    EXPECT_TRUE(line) << url << ": " << error;
    return line;
}

// A socket listening on 127.0.0.1 at a port the system chose, which goes into *port; -1 when none.
int loopback_listener(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits up to 10 s for the line to have gone; whether it has.
bool wait_gone(host::Line& line) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!line.gone() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return line.gone();
}

// Sends as the drivers do: gathered, each piece as large as the room the line gives, then flushed.
bool send_as_a_driver(host::Line& line, const std::string& text) {
    line.set_gathering(true);
    const auto* next = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t left = text.size(); left > 0;) {
        if (!line.wait_for_room(32768)) return false;
        const std::size_t room = line.tx_room();
        if (room == 0) continue;
        const std::size_t n = std::min(room, left);
        if (!line.write_bytes(next, n)) return false;
        next += n;
        left -= n;
    }
    const bool flushed = line.flush();
    line.set_gathering(false);
    return flushed;
}

// Returns once the line has taken in everything the server sent before: a marker sent after it has
// come through.
void sync(FakeSerialServer& server, Received& received) {
    const std::size_t before = received.now().size();
    ASSERT_TRUE(server.send_data("!"));
    ASSERT_EQ(received.wait_for(before + 1).size(), before + 1);
}

std::string all_bytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

TEST(NetAddress, ReadsHostAndPortOrSaysWhatIsWrong) {
    struct Case {
        const char* value;
        host::NetProtocol protocol;
        const char* host;
        const char* port;
        std::string error;  // empty: well written
    };
    using P = host::NetProtocol;
    const Case cases[] = {
        {"tcp://127.0.0.1:4000", P::raw, "127.0.0.1", "4000", ""},
        {"rfc2217://serial-box.lan:2217", P::rfc2217, "serial-box.lan", "2217", ""},
        {"rfc2217://[::1]:65535", P::rfc2217, "::1", "65535", ""},
        {"tcp://h:1", P::raw, "h", "1", ""},
        {"tcp://host", P::raw, "", "", "tcp://host: no port given (write tcp://HOST:PORT)"},
        {"rfc2217://host:", P::rfc2217, "", "",
         "rfc2217://host:: the port must be a number from 1 to 65535 (write rfc2217://HOST:PORT)"},
        {"tcp://:4000", P::raw, "", "", "tcp://:4000: no host given (write tcp://HOST:PORT)"},
        {"tcp://", P::raw, "", "", "tcp://: no port given (write tcp://HOST:PORT)"},
        {"tcp://h:0", P::raw, "", "",
         "tcp://h:0: the port must be a number from 1 to 65535 (write tcp://HOST:PORT)"},
        {"tcp://h:65536", P::raw, "", "",
         "tcp://h:65536: the port must be a number from 1 to 65535 (write tcp://HOST:PORT)"},
        {"tcp://h:40a", P::raw, "", "",
         "tcp://h:40a: the port must be a number from 1 to 65535 (write tcp://HOST:PORT)"},
        {"tcp://h:4000/x", P::raw, "", "",
         "tcp://h:4000/x: the port must be a number from 1 to 65535 (write tcp://HOST:PORT)"},
        {"tcp://::1:4000", P::raw, "", "",
         "tcp://::1:4000: an IPv6 address is written in brackets (write tcp://[ADDRESS]:PORT)"},
        {"tcp://[::1:4000", P::raw, "", "",
         "tcp://[::1:4000: an IPv6 address in brackets has no closing ] (write tcp://HOST:PORT)"},
        {"tcp://[::1]", P::raw, "", "", "tcp://[::1]: no port given (write tcp://HOST:PORT)"},
        {"tcp://[::1]x:4", P::raw, "", "",
         "tcp://[::1]x:4: only :PORT may follow the ] (write tcp://HOST:PORT)"},
        {"tcp://[]:4", P::raw, "", "", "tcp://[]:4: no host given (write tcp://HOST:PORT)"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(host::names_network_line(c.value)) << c.value;
        host::NetAddress a;
        std::string error;
        const bool ok = host::parse_net_address(c.value, &a, &error);
        EXPECT_EQ(ok, c.error.empty()) << c.value;
        EXPECT_EQ(error, c.error) << c.value;
        if (!ok) continue;
        EXPECT_EQ(a.protocol, c.protocol) << c.value;
        EXPECT_EQ(a.host, c.host) << c.value;
        EXPECT_EQ(a.port, c.port) << c.value;
    }
    for (const char* other : {"/dev/ttyS0", "sim", "tcp:/h:1", "TCP://h:1", "rfc2217:h:1"})
        EXPECT_FALSE(host::names_network_line(other)) << other;
}

// Refused, unknown and silent servers: each error names the address and the cause, and none takes
// longer than the open's limit.
TEST(NetLine, OpenErrorsNameTheAddressAndTheCause) {
    const int port = testing_host::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(port);
    struct Case {
        std::string value;
        std::string error;
        bool whole;  // the error is exactly this; otherwise it begins so
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:" + p,
         "tcp://127.0.0.1:" + p + ": cannot connect to 127.0.0.1:" + p + ": Connection refused", true},
        {"rfc2217://127.0.0.1:" + p,
         "rfc2217://127.0.0.1:" + p + ": cannot connect to 127.0.0.1:" + p + ": Connection refused", true},
        {"tcp://name.invalid:" + p, "tcp://name.invalid:" + p + ": cannot resolve name.invalid: ", false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto start = Clock::now();
        EXPECT_EQ(host::open_net_line(c.value, &error), nullptr) << c.value;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(host::net_open_limit_ms + 1000)) << c.value;
        if (c.whole)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
}

// A raw TCP port named rfc2217:// answers no Telnet: the open gives up at its limit and says what to
// write instead. (This case waits out the limit of 5 s.)
TEST(NetLine, ServerThatSpeaksNoTelnetIsRefusedAtTheLimit) {
    FakeSerialServer server;
    FakeSerialServer::Behaviour b;
    b.answers_telnet = false;
    ASSERT_TRUE(server.start(b));
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(host::open_net_line(server.url(), &error), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(host::net_open_limit_ms + 1000));
    EXPECT_EQ(error, server.url() +
                         ": the server did not answer the Telnet negotiation within 5 s (a raw TCP port is "
                         "named tcp://HOST:PORT)");
}

// Signals that the program takes and goes on from (a terminal resized, a resume after Ctrl-Z) do not
// stretch the open beyond its limit. (This case waits out the limit of 5 s.)
TEST(NetLine, SignalsDuringTheOpenKeepItsLimit) {
    FakeSerialServer server;
    FakeSerialServer::Behaviour b;
    b.answers_telnet = false;
    ASSERT_TRUE(server.start(b));
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    const pthread_t opener = pthread_self();
    std::atomic<bool> opened{false};
    std::thread signals([&] {
        for (int i = 0; i < 400 && !opened; ++i) {
            pthread_kill(opener, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(host::open_net_line(server.url(), &error), nullptr);
    const auto took = Clock::now() - start;
    opened = true;
    signals.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_LT(took, std::chrono::milliseconds(host::net_open_limit_ms + 1000));
    EXPECT_NE(error.find("within 5 s"), std::string::npos) << error;
}

// The opening asks for binary both ways and the Com Port Control option, then 8N1 and CTS reports;
// every rate set is sent; DTR and RTS go as SET-CONTROL, each only when it changes.
TEST(NetLine, Rfc2217SetsThePortUp) {
    FakeSerialServer server;
    ASSERT_TRUE(server.start());
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->set_rate(38400));
    line->set_dtr(true);
    line->set_rts(true);
    line->set_rts(true);  // no change: nothing sent
    ASSERT_TRUE(line->set_rate(9600));
    line->set_rts(false);
    const std::vector<Request> want = {
        {t::set_datasize_code, 8},
        {t::set_parity_code, t::parity_none},
        {t::set_stopsize_code, t::stopsize_1},
        {t::set_modemstate_mask_code, t::modem_cts | t::modem_delta_cts},
        {t::set_baudrate_code, 0x00, 0x00, 0x96, 0x00},
        {t::set_control_code, t::control_dtr_on},
        {t::set_control_code, t::control_rts_on},
        {t::set_baudrate_code, 0x00, 0x00, 0x25, 0x80},
        {t::set_control_code, t::control_rts_off},
    };
    EXPECT_EQ(server.wait_requests(want.size()), want);
    const std::string wire = server.wire();
    for (const std::vector<std::uint8_t>& offer :
         {t::negotiation(t::WILL, t::opt_binary), t::negotiation(t::DO, t::opt_binary),
          t::negotiation(t::WILL, t::opt_com_port)})
        EXPECT_NE(wire.find(std::string(offer.begin(), offer.end())), std::string::npos)
            << t::describe(offer);
}

// Every byte value both ways, as the unit sends and takes it: over RFC 2217 with IAC doubled on the
// wire, over a raw connection as it is.
TEST(NetLine, CarriesEveryByteBothWays) {
    for (const bool telnet : {true, false}) {
        FakeSerialServer server;
        FakeSerialServer::Behaviour b;
        b.telnet = telnet;
        ASSERT_TRUE(server.start(b));
        std::unique_ptr<host::Line> line = open_line(server.url());
        ASSERT_TRUE(line);
        ASSERT_TRUE(line->set_rate(115200));
        Received received;
        line->start_bursts(received.bursts());
        const std::string bytes = all_bytes() + std::string("\xff\xff\r\n\r\0", 6) + all_bytes();
        ASSERT_TRUE(send_as_a_driver(*line, bytes));
        EXPECT_EQ(server.wait_data(bytes.size()), bytes) << server.url();
        if (telnet) {
            EXPECT_NE(server.wire().find("\xfe\xff\xff\xff\xff\xff\xff"), std::string::npos);
        }
        ASSERT_TRUE(server.send_data(bytes));
        EXPECT_EQ(received.wait_for(bytes.size()), bytes) << server.url();
        EXPECT_FALSE(line->gone());
    }
}

// A server that refuses binary mode is still served, in the Telnet way: CR goes as CR NUL and comes
// back as CR alone.
TEST(NetLine, ServerWithoutBinaryModeGetsCrNul) {
    FakeSerialServer server;
    FakeSerialServer::Behaviour b;
    b.refuses_binary = true;
    ASSERT_TRUE(server.start(b));
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    Received received;
    line->start_bursts(received.bursts());
    ASSERT_TRUE(send_as_a_driver(*line, "US1\r\n"));
    ASSERT_EQ(server.wait_data(5), "US1\r\n");
    EXPECT_NE(server.wire().find(std::string("US1\r\0\n", 6)), std::string::npos);
    ASSERT_TRUE(server.send_wire({'0', '0', '\r', 0, '\n'}));
    EXPECT_EQ(received.wait_for(4), "00\r\n");
}

// CTS is the server's where it drives modem lines (it answers SET-CONTROL with the value asked for)
// and reports them; on otherwise, so that a server in front of a pty, which reports every line off,
// is still sent to (ser2net never answers SET-CONTROL there; sredird answers DTR on and RTS on with
// 1, its flow control setting).
TEST(NetLine, CtsCountsOnlyWhereTheServerCanTell) {
    struct Case {
        const char* name;
        bool acks_control;
        bool reports_modem;
        bool cts_seen;  // with the server's CTS off
        int control_answer = -1;
    };
    const Case cases[] = {
        {"acknowledges and reports", true, true, false},
        {"never acknowledges SET-CONTROL", false, true, true},
        {"never reports its modem state", true, false, true},
        {"neither", false, false, true},
        {"answers SET-CONTROL with another value", true, true, true, t::control_flow_none},
    };
    for (const Case& c : cases) {
        FakeSerialServer server;
        FakeSerialServer::Behaviour b;
        b.acks_control = c.acks_control;
        b.control_answer = c.control_answer;
        b.reports_modem = c.reports_modem;
        b.cts = false;
        ASSERT_TRUE(server.start(b));
        std::unique_ptr<host::Line> line = open_line(server.url());
        ASSERT_TRUE(line);
        ASSERT_TRUE(line->set_rate(38400));
        line->set_dtr(true);
        line->set_rts(true);
        server.wait_requests(7);  // up to the SET-CONTROLs, whose answers are then on the way
        Received received;
        line->start_bursts(received.bursts());
        sync(server, received);
        const bool room = line->wait_for_room(200);
        EXPECT_EQ(room, c.cts_seen) << c.name;
        EXPECT_EQ(line->cts(), c.cts_seen) << c.name;
    }
}

// The server's CTS coming on ends a wait for room at once; while it is off nothing is sent.
TEST(NetLine, WaitForRoomEndsWhenTheServerReportsCts) {
    FakeSerialServer server;
    FakeSerialServer::Behaviour b;
    b.cts = false;
    ASSERT_TRUE(server.start(b));
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->set_rate(38400));
    line->set_rts(true);
    Received received;
    line->start_bursts(received.bursts());
    server.wait_requests(6);
    sync(server, received);
    EXPECT_FALSE(line->wait_for_room(300));
    std::thread unit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.set_cts(true);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(line->wait_for_room(20000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the wait ran on after CTS came on";
    unit.join();
    EXPECT_TRUE(line->cts());
    EXPECT_GT(line->tx_room(), 0u);
}

// Streams `block` in pieces of at most 5 bytes, as large as the room the line gives, from an empty
// queue: the sender is never more than a UART FIFO ahead of the rate. At every moment, what it has
// written is at most what the rate has carried since the start, plus 16.
void expect_no_faster_than(host::Line& line, std::uint32_t bps, const std::string& block) {
    const std::int64_t byte_ns = host::LinePace::byte_ns_at(bps);
    const std::int64_t start = host::pace_now_ns();
    std::size_t written = 0;
    const auto* next = reinterpret_cast<const std::uint8_t*>(block.data());
    while (written < block.size()) {
        ASSERT_TRUE(line.wait_for_room(32768));
        const std::size_t n = std::min<std::size_t>({line.tx_room(), 5, block.size() - written});
        if (n == 0) continue;
        ASSERT_TRUE(line.write_bytes(next + written, n));
        written += n;
        const std::int64_t carried = (host::pace_now_ns() - start) / byte_ns + 1;
        ASSERT_LE(static_cast<std::int64_t>(written),
                  carried + static_cast<std::int64_t>(host::TxWindow::uart_fifo))
            << bps << " bit/s, after " << written << " bytes";
    }
}

// Fills the window until a look finds it shut (16 bytes queued), and looks again once the rate has
// carried those 16: a line slower than its rate still holds some. The look comes after a sleep at
// least that long, so a slow machine can only make the line look faster than it is. What was
// written goes into *sent.
void expect_no_slower_than(host::Line& line, std::uint32_t bps, std::string* sent) {
    const std::int64_t byte_ns = host::LinePace::byte_ns_at(bps);
    const std::size_t window = host::TxWindow::uart_fifo;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(line.wait_for_room(32768));
        for (std::size_t room = line.tx_room(); room > 0; room = line.tx_room()) {
            const std::string piece(room, static_cast<char>('a' + round));
            ASSERT_TRUE(line.write_bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), room));
            *sent += piece;
        }
        const std::int64_t shut = host::pace_now_ns();
        const std::int64_t carried = shut + static_cast<std::int64_t>(window) * byte_ns + 1'000'000;
        for (std::int64_t left = carried - host::pace_now_ns(); left > 0;
             left = carried - host::pace_now_ns())
            std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        ASSERT_TRUE(line.wait_for_room(0));
        EXPECT_EQ(line.tx_room(), window)
            << bps << " bit/s, round " << round << ": bytes still queued "
            << static_cast<double>(host::pace_now_ns() - shut) / 1e6 << " ms after the window was shut";
    }
}

// The line keeps the pace of the rate set, neither faster nor slower, and a new rate holds from the
// moment it is set: 4800 bit/s, then 38400.
TEST(NetLine, KeepsThePaceOfTheRateSet) {
    FakeSerialServer server;
    FakeSerialServer::Behaviour b;
    b.telnet = false;
    ASSERT_TRUE(server.start(b));
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    std::string sent;
    for (const std::uint32_t bps : {4800u, 38400u}) {
        ASSERT_TRUE(line->set_rate(bps));
        const std::string block(bps / 32, 'x');  // an eighth of a second of line time
        expect_no_faster_than(*line, bps, block);
        sent += block;
        expect_no_slower_than(*line, bps, &sent);
    }
    EXPECT_EQ(server.wait_data(sent.size()), sent);
}

// Opened unpaced, the line hands the socket what it is given as fast as the server reads: a
// second's worth of bytes at the rate set goes in much less than the second a paced line needs.
TEST(NetLine, UnpacedSendsFasterThanTheRate) {
    FakeSerialServer server;
    ASSERT_TRUE(server.start());
    std::string error;
    std::unique_ptr<host::Line> line = host::open_net_line(server.url(), &error, false);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->set_rate(1200));
    const std::string block(1200, 'x');  // 10 s of line time at 1200 bit/s
    const auto start = Clock::now();
    ASSERT_TRUE(send_as_a_driver(*line, block));
    EXPECT_EQ(server.wait_data(block.size()), block);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the line kept the pace of the rate";
}

// A request that a window boundary cuts still leaves in one send: the server reads it whole.
TEST(NetLine, RequestCutByTheWindowLeavesWhole) {
    FakeSerialServer server;
    ASSERT_TRUE(server.start());
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->set_rate(9600));
    ASSERT_TRUE(send_as_a_driver(*line, "SH0,FFFF,0\r\n"));  // 12 of the window's 16 bytes queued
    ASSERT_TRUE(send_as_a_driver(*line, "LB65536,0\r\n"));   // 4 fit, the rest after a wait
    ASSERT_EQ(server.wait_data(23), "SH0,FFFF,0\r\nLB65536,0\r\n");
    const std::vector<std::string> reads = server.data_reads();
    bool whole = false;
    for (const std::string& r : reads) whole = whole || r.find("LB65536,0\r\n") != std::string::npos;
    EXPECT_TRUE(whole) << "the request came in pieces: " << reads.size() << " reads";
}

// RTS off tells the server to drop RTS and stops the line reading: what the server sends meanwhile
// waits, and comes when RTS is on again.
TEST(NetLine, RtsOffHoldsTheServerBack) {
    FakeSerialServer server;
    ASSERT_TRUE(server.start());
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    Received received;
    line->start_bursts(received.bursts());
    line->set_rts(false);
    const std::vector<Request> requests = server.wait_requests(5);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests.back(), (Request{t::set_control_code, t::control_rts_off}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader parks
    ASSERT_TRUE(server.send_data("00\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(received.now(), "");
    line->set_rts(true);
    EXPECT_EQ(received.wait_for(4), "00\r\n");
}

// The server ends the connection in the middle of a stream: the line has gone, says so with its
// address, and every send fails at once. What came before the end is still handed on. What the
// server sent before the program sent anything is its own, and the error quotes it.
TEST(NetLine, ConnectionThatEndsIsAPortThatHasGone) {
    struct Case {
        const char* name;
        bool reset;
        bool request_first;  // the line sends a request before the server's bytes
        std::string sent;
        std::string cause;
        bool busy;  // words that say the port is in use: a server that serves another client
    };
    const Case cases[] = {
        {"closed", false, true, "0", "(the server closed the connection)", false},
        {"reset", true, true, "0", "(recv: Connection reset by peer)", false},
        {"closed_after_words", false, false, "Port already in use\r\n",
         "(the server closed the connection: \"Port already in use\")", true},
        {"reset_after_words", true, false, "Port already in use\r\n",
         "(the server closed the connection: \"Port already in use\")", true},
        {"closed_after_other_words", false, false, "Device open failure: No such file\r\n",
         "(the server closed the connection: \"Device open failure: No such file\")", false},
        {"closed_after_a_reply_to_words", false, true, "Port already in use\r\n",
         "(the server closed the connection)", false},
    };
    for (const Case& c : cases) {
        FakeSerialServer server;
        ASSERT_TRUE(server.start());
        std::unique_ptr<host::Line> line = open_line(server.url());
        ASSERT_TRUE(line);
        Received received;
        line->start_bursts(received.bursts());
        if (c.request_first) {
            ASSERT_TRUE(send_as_a_driver(*line, "ON\r\n")) << c.name;
            ASSERT_EQ(server.wait_data(4), "ON\r\n") << c.name;
        }
        ASSERT_TRUE(server.send_data(c.sent));
        ASSERT_EQ(received.wait_for(c.sent.size()), c.sent) << c.name;
        server.end_client(c.reset);
        ASSERT_TRUE(wait_gone(*line)) << c.name;
        EXPECT_EQ(line->last_error(), server.url() + ": the port has gone " + c.cause) << c.name;
        EXPECT_EQ(host::line_found_busy(), c.busy) << c.name;
        EXPECT_TRUE(line->cts()) << c.name;  // so that the send fails at once instead of waiting
        EXPECT_TRUE(line->wait_for_room(30000)) << c.name;
        const std::uint8_t b = 'X';
        EXPECT_FALSE(line->write_bytes(&b, 1)) << c.name;
    }
}

// A server that says why it turns the client away and closes at once, in the middle of the Telnet
// negotiation (ser2net's Telnet accepter sends its options, then its text): the open fails or the line
// goes at once, quoting it, whether the close is read first or found by a send that the server then
// resets.
TEST(NetLine, ServerThatTurnsTheClientAwayIsQuoted) {
    int port = 0;
    const int listener = loopback_listener(&port);
    ASSERT_GE(listener, 0);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    using namespace std::string_literals;
    const std::string banner = "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd,"s +
                               "Port's device\x07 in use\r\n";
    for (int round = 0; round < 4; ++round) {
        std::thread server([&] {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            send(fd, banner.data(), banner.size(), MSG_NOSIGNAL);
            if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(fd);
        });
        std::string error;
        std::unique_ptr<host::Line> line = host::open_net_line(url, &error);
        Received received;
        if (line) {  // the negotiation was over before the close: the line goes as soon as it reads
            line->start_bursts(received.bursts());
            wait_gone(*line);
            error = line->last_error();
        }
        server.join();
        EXPECT_EQ(
            error,
            url + ": the port has gone (the server closed the connection: \"Port's device<07> in use\")")
            << "round " << round;
    }
    close(listener);
}

// ser2net's raw accepter, when another client holds its port, sends why as data and closes: the
// line goes quoting it, and counts as busy where the words say the port is in use.
TEST(NetLine, RawServerThatSaysThePortIsInUseIsBusy) {
    int port = 0;
    const int listener = loopback_listener(&port);
    ASSERT_GE(listener, 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string words;
        bool busy;
    };
    const Case cases[] = {
        {"Port already in use", true},
        {"Port's device already in use", true},
        {"Device open failure: Permission denied", false},
    };
    for (const Case& c : cases) {
        std::thread server([&] {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            const std::string text = c.words + "\r\n";
            send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            close(fd);
        });
        std::unique_ptr<host::Line> line = open_line(url);
        ASSERT_TRUE(line) << c.words;
        Received received;
        line->start_bursts(received.bursts());
        const bool gone = wait_gone(*line);
        server.join();
        ASSERT_TRUE(gone) << c.words;
        EXPECT_EQ(line->last_error(),
                  url + ": the port has gone (the server closed the connection: \"" + c.words + "\")");
        EXPECT_EQ(host::line_found_busy(), c.busy) << c.words;
    }
    close(listener);
}

// A server's words as an error quotes them: the last line with something printable in it, trimmed,
// other bytes in hex, a long one cut.
TEST(NetLine, ServerWordsAreTheirLastPrintableLine) {
    const std::string long_line(100, 'x');
    struct Case {
        std::string bytes;
        std::string words;
    };
    const Case cases[] = {
        {"Port's device already in use\r\n", "Port's device already in use"},
        {"Device open failure: No such file\r\n\r\n", "Device open failure: No such file"},
        {"first\r\n  second  \r\n", "second"},
        {"first\r\n\x01\x02\r\n", "first"},
        {"tab\there\x1b[0m", "tab<09>here<1B>[0m"},
        {"caf\xc3\xa9", "caf<C3><A9>"},
        {"no line end", "no line end"},
        {"\r\n\r\n", ""},
        {"", ""},
        {"\x07\x00", ""},
        {long_line, std::string(80, 'x') + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::server_words(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.words)
            << c.bytes;
}

// A server that stops reading while it keeps asking for Telnet options: the receive thread's
// answers fill the socket and wait for room. Closing the line ends that wait at once rather than
// after the 32.8 s a send may wait.
TEST(NetLine, ClosingDoesNotWaitForAServerThatReadsNothing) {
    FakeSerialServer server;
    ASSERT_TRUE(server.start());
    std::unique_ptr<host::Line> line = open_line(server.url());
    ASSERT_TRUE(line);
    Received received;
    line->start_bursts(received.bursts());
    server.hold_reading(true);
    std::vector<std::uint8_t> requests;
    for (int i = 0; i < 100; ++i) {
        const std::vector<std::uint8_t> r = t::negotiation(t::DO, 0x99);  // an option it refuses
        requests.insert(requests.end(), r.begin(), r.end());
    }
    std::atomic<int> rounds{0};
    std::thread flood([&] {
        while (server.send_wire(requests)) ++rounds;
    });
    // Once the answers have filled the socket the line reads no more, and the server's sends stall.
    for (int seen = -1; seen != rounds.load() && rounds.load() < 1000000;) {
        seen = rounds.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    const auto start = Clock::now();
    line.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the close waited for the server";
    server.end_client(true);
    flood.join();
}

// A fatal signal sends the byte set for it to the server, IAC doubled over Telnet; nothing when none
// is set.
TEST(NetLine, FatalSignalSendsTheByteSetForIt) {
    struct Case {
        const char* name;
        bool telnet;
        int byte;
        std::string sent;
    };
    const Case cases[] = {
        {"the cancel over RFC 2217", true, 0x1B, "\x1b"},
        {"the cancel over raw TCP", false, 0x1B, "\x1b"},
        {"an IAC over RFC 2217", true, 0xFF, "\xff"},
        {"none set", true, -1, ""},
    };
    for (const Case& c : cases) {
        FakeSerialServer server;
        FakeSerialServer::Behaviour b;
        b.telnet = c.telnet;
        ASSERT_TRUE(server.listen_only(b));  // its thread comes after the fork
        const pid_t child = fork();
        if (child == 0) {
            host::signals_install();
            std::string error;
            std::unique_ptr<host::Line> line = host::open_net_line(server.url(), &error);
            if (!line) _exit(2);
            line->set_rate(38400);
            host::set_byte_on_signal(c.byte);
            raise(SIGTERM);
            for (;;) pause();
        }
        ASSERT_GT(child, 0);
        server.serve_in_background();
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << ": status " << status;
        ASSERT_TRUE(server.wait_client_closed()) << c.name;
        EXPECT_EQ(server.data(), c.sent) << c.name;
        host::set_byte_on_signal(-1);
    }
}

}  // namespace
