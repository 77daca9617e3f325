// The unit's end on TCP (mx40sim --tcp and --rfc2217): its addresses, one controller at a time, a
// controller that leaves, the bytes as they are, and the Telnet Com Port Control a controller speaks
// with RFC 2217. The unit runs on its own thread as in mx40sim; the tests are its controllers, each a
// socket on the loopback address.
#include "sim/net_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line/rfc2217.h"
#include "sim/unit.h"
#include "support/loopback_client.h"

namespace {

using namespace std::chrono_literals;
namespace rfc = host::rfc2217;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// mx40sim's network port with a unit behind it, on a free loopback port.
class NetUnit {
  public:
    explicit NetUnit(sim::NetProtocol protocol, const std::string& options = "optime=0",
                     std::uint32_t bps = 9600) {
        sim::Options parsed;
        std::string error;
        EXPECT_TRUE(sim::parse_options(options, parsed, &error)) << error;
        std::string bound;
        const int fd = sim::listen_on(sim::ListenAddress{}, &bound, &error);
        EXPECT_GE(fd, 0) << error;
        port_ = static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
        EXPECT_EQ(::pipe(stop_), 0);
        net_ = std::make_unique<sim::NetPort>(fd, stop_[0],
                                              sim::NetPortConfig{.protocol = protocol,
                                                                 .paced = parsed.pace,
                                                                 .bps = bps,
                                                                 .ignore_rts = parsed.faults.ignore_rts,
                                                                 .cts_off = parsed.faults.cts_off});
        net_->on_note = [this](const std::string& text) {
            std::lock_guard lock(m_);
            notes_.push_back(text);
        };
        thread_ = std::thread([this, parsed] {
            sim::Unit unit(*net_, parsed, sim::UnitState{});
            unit.run();
        });
    }
    ~NetUnit() {
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> notes() {
        std::lock_guard lock(m_);
        return notes_;
    }

  private:
    std::uint16_t port_ = 0;
    int stop_[2] = {-1, -1};
    std::unique_ptr<sim::NetPort> net_;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> notes_;
};

// A controller: a socket connected to the unit, reading what comes with generous waits.
class Peer {
  public:
    explicit Peer(std::uint16_t port) {
        fd_ = testing_host::connect_loopback(port);
        EXPECT_GE(fd_, 0) << "the connection was refused";
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Peer() { leave(); }
    void leave() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Goes as a controller whose machine dropped the connection: a reset, not an orderly close.
    void reset() {
        const linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        leave();
    }
    void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    void send(std::string_view s) { send(bytes_of(s)); }
    // Takes in what comes within `wait`; false once the connection has closed.
    bool receive(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        std::uint8_t chunk[8192];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        arrived(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // The next `n` bytes of data; fewer when nothing more came for 5 s.
    std::string data(std::size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (data_.size() < n && std::chrono::steady_clock::now() < give_up)
            if (!receive(100ms)) break;
        const std::string got = data_.substr(0, n);
        data_.erase(0, got.size());
        return got;
    }
    // The next line of data without its CR LF; "<none>" when none came whole in 5 s.
    std::string line() {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (data_.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < give_up)
            if (!receive(100ms)) break;
        const std::size_t end = data_.find("\r\n");
        if (end == std::string::npos) return "<none>";
        const std::string got = data_.substr(0, end);
        data_.erase(0, end + 2);
        return got;
    }
    std::string ask(std::string_view request) {
        send(std::string(request) + "\r\n");
        return line();
    }
    // True when no data comes for `quiet`.
    bool quiet(std::chrono::milliseconds quiet = 200ms) {
        const auto until = std::chrono::steady_clock::now() + quiet;
        const std::size_t before = data_.size();
        while (std::chrono::steady_clock::now() < until && data_.size() == before)
            if (!receive(10ms)) break;
        return data_.size() == before;
    }
    // True when the unit closes the connection within 5 s.
    bool closed_by_unit() {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < give_up)
            if (!receive(100ms)) return true;
        return false;
    }
    std::string take_data() { return std::exchange(data_, std::string()); }

  protected:
    virtual void arrived(const std::uint8_t* b, std::size_t n) { data_.append(b, b + n); }
    std::string data_;
    int fd_ = -1;
};

// A controller that speaks Telnet: the unit's stream decoded into data and commands.
class TelnetPeer : public Peer {
  public:
    explicit TelnetPeer(std::uint16_t port) : Peer(port) { decoder_.set_peer_binary(true); }
    // The next command that `match` takes, waiting up to 5 s; commands before it are passed over.
    std::optional<rfc::Command> command(const std::function<bool(const rfc::Command&)>& match) {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (true) {
            for (std::size_t i = 0; i < commands_.size(); ++i)
                if (match(commands_[i])) {
                    const rfc::Command c = commands_[i];
                    commands_.erase(commands_.begin(),
                                    commands_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    return c;
                }
            commands_.clear();
            if (std::chrono::steady_clock::now() > give_up || !receive(100ms)) return std::nullopt;
        }
    }
    // The unit's answer to a Com Port request (its code plus 100): the value after the code.
    std::optional<Bytes> answer(std::uint8_t request) {
        const auto c = command([&](const rfc::Command& c) {
            return rfc::is_com_port(c) && rfc::com_port_code(c) == request + rfc::server_offset;
        });
        if (!c) return std::nullopt;
        return Bytes(c->value.begin() + 1, c->value.end());
    }
    std::optional<Bytes> request(const Bytes& bytes, std::uint8_t code) {
        send(bytes);
        return answer(code);
    }
    // The unit's WILL, WONT, DO or DONT for `option`, 0 when none came.
    std::uint8_t reply_to(std::uint8_t option) {
        const auto c = command([&](const rfc::Command& c) {
            return c.kind == rfc::Command::Kind::negotiation && c.option == option;
        });
        return c ? c->verb : 0;
    }
    // What a Com Port client opens with: both ways binary, Com Port Control offered.
    void open() {
        send(rfc::negotiation(rfc::WILL, rfc::opt_binary));
        send(rfc::negotiation(rfc::DO, rfc::opt_binary));
        send(rfc::negotiation(rfc::WILL, rfc::opt_com_port));
    }

  private:
    void arrived(const std::uint8_t* b, std::size_t n) override {
        Bytes data;
        decoder_.feed(b, n, &data, &commands_);
        data_.append(data.begin(), data.end());
    }
    rfc::Decoder decoder_;
    std::vector<rfc::Command> commands_;
};

Bytes one(std::uint8_t b) {
    return Bytes{b};
}

// ---- addresses

TEST(NetAddress, HostAndPortAsGivenOrLoopback) {
    struct Row {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    const Row rows[] = {
        {"5000", true, "127.0.0.1", 5000},
        {"0", true, "127.0.0.1", 0},
        {"127.0.0.2:7", true, "127.0.0.2", 7},
        {"[::1]:65535", true, "::1", 65535},
        {"localhost:0", true, "localhost", 0},
        {"0.0.0.0:2217", true, "0.0.0.0", 2217},
        {"", false, "", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {":5000", false, "", 0},
        {"host:", false, "", 0},
        {"::1:5000", false, "", 0},
        {"[::1]5000", false, "", 0},
        {"[]:5000", false, "", 0},
        {"5000 ", false, "", 0},
        {"0x10", false, "", 0},
        {"5]:1", false, "", 0},
        {"[[::1]]:1", false, "", 0},
    };
    for (const Row& r : rows) {
        sim::ListenAddress a;
        std::string error;
        EXPECT_EQ(sim::parse_listen_address(r.text, a, &error), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(a.host, r.host) << r.text;
            EXPECT_EQ(a.port, r.port) << r.text;
        } else {
            EXPECT_EQ(error.rfind("bad address \"" + std::string(r.text) + "\": expected [HOST:]PORT", 0), 0u)
                << error;
        }
    }
}

TEST(NetAddress, ListensOnLoopbackOnAPortOfItsOwnAndNamesWhatFails) {
    std::string bound, error;
    const int fd = sim::listen_on(sim::ListenAddress{}, &bound, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(bound.rfind("127.0.0.1:", 0), 0u) << bound;
    EXPECT_NE(bound, "127.0.0.1:0");
    // The same port again is taken.
    sim::ListenAddress again{.host = "127.0.0.1",
                             .port = static_cast<std::uint16_t>(std::stoi(bound.substr(10)))};
    std::string bound2;
    EXPECT_LT(sim::listen_on(again, &bound2, &error), 0);
    EXPECT_EQ(error, "cannot listen on " + bound + ": Address already in use");
    ::close(fd);
    EXPECT_LT(sim::listen_on(sim::ListenAddress{.host = "no-such-host.invalid", .port = 0}, &bound2, &error),
              0);
    EXPECT_EQ(error.rfind("cannot listen on no-such-host.invalid:0: ", 0), 0u) << error;
    const int v6 = sim::listen_on(sim::ListenAddress{.host = "::1", .port = 0}, &bound2, &error);
    if (v6 >= 0) {  // a machine without IPv6 has no ::1
        EXPECT_EQ(bound2.rfind("[::1]:", 0), 0u) << bound2;
        ::close(v6);
    }
}

// ---- raw TCP

TEST(NetPortRaw, BytesGoAsTheyAreBothWays) {
    NetUnit unit(sim::NetProtocol::raw);
    Peer peer(unit.port());
    EXPECT_EQ(peer.ask("VR"), "00:1.00");
    EXPECT_EQ(peer.ask("LB6,0"), "01");
    peer.send(std::string("\xFF\x1B\xFF\xFF\x1B\x00", 6));
    EXPECT_EQ(peer.line(), "00");
    peer.send("SB0,6\r\n");
    EXPECT_EQ(peer.data(7), std::string("\xFF\x1B\xFF\xFF\x1B\x00\xFF", 7));
    EXPECT_TRUE(peer.quiet());
}

// One controller at a time: a second connection is closed at once and said on the side; the first
// is served on as if nothing had happened, and once it has gone the next one is served.
TEST(NetPortRaw, ASecondControllerIsRefusedWhileOneIsServed) {
    NetUnit unit(sim::NetProtocol::raw);
    Peer first(unit.port());
    EXPECT_EQ(first.ask("TS27"), "00:1FFFF");
    Peer second(unit.port());
    second.send("VR\r\n");
    EXPECT_TRUE(second.closed_by_unit());
    EXPECT_EQ(second.take_data(), "");
    EXPECT_EQ(first.ask("US0"), "00:27,0,0,00,0");
    ASSERT_EQ(unit.notes().size(), 1u);
    EXPECT_NE(unit.notes()[0].find("refused a connection from 127.0.0.1:"), std::string::npos)
        << unit.notes()[0];
    EXPECT_NE(unit.notes()[0].find("is connected (one at a time)"), std::string::npos) << unit.notes()[0];
    first.leave();
    Peer third(unit.port());
    EXPECT_EQ(third.ask("US0"), "00:27,0,0,00,0");
}

// A controller that comes the moment the last one left is not refused: the leaving is seen first.
TEST(NetPortRaw, TheNextControllerAtOnceAfterTheLastIsServed) {
    NetUnit unit(sim::NetProtocol::raw);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        Peer peer(unit.port());
        ASSERT_EQ(peer.ask("ON"), "00");
    }
    EXPECT_TRUE(unit.notes().empty());
}

// A controller that leaves in the middle of a request: the unit ends what it was doing as it does
// on ESC, answering nothing, so that the next controller finds a quiet unit.
TEST(NetPortRaw, NextControllerFindsAQuietUnitAfterOneLeftMidRequest) {
    struct Row {
        const char* name;
        const char* options;
        std::string first;   // what the first controller sends before it goes
        std::size_t reads;   // bytes it takes first
        std::string then;    // sent after those
        const char* buffer;  // buffer bytes 0..3 the next controller finds
        bool reset = false;  // the connection is reset rather than closed
    };
    const Row rows[] = {
        {"Intel HEX save", "optime=0", "SH0,7FFFF,0\r\n", 100, "", "\xFF\xFF\xFF\xFF"},
        {"Intel HEX save, reset", "optime=0", "SH0,7FFFF,0\r\n", 100, "", "\xFF\xFF\xFF\xFF", true},
        {"binary upload, reset", "optime=0", "LB100,0\r\n", 4, "abc", "abc\xFF", true},
        {"buffer dump", "optime=0", "SB0,7FFFF\r\n", 100, "", "\xFF\xFF\xFF\xFF"},
        {"paced save", "optime=0,pace", "SH0,7FFFF,0\r\n", 20, "", "\xFF\xFF\xFF\xFF"},
        {"Intel HEX upload", "optime=0", "LH0\r\n", 4, ":0100000042BD\n:100000", "B\xFF\xFF\xFF"},
        {"binary upload", "optime=0", "LB100,0\r\n", 4, "abc", "abc\xFF"},
        {"long write", "optime=1,device=29", "WT0,7FFFF,0\r\n", 0, "", "\xFF\xFF\xFF\xFF"},
        {"half a request", "optime=0", "SB0,7F", 0, "", "\xFF\xFF\xFF\xFF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NetUnit unit(sim::NetProtocol::raw, r.options);
        {
            Peer first(unit.port());
            first.send(r.first);
            EXPECT_EQ(first.data(r.reads).size(), r.reads);
            if (!r.then.empty()) first.send(r.then);
            std::this_thread::sleep_for(50ms);
            if (r.reset) first.reset();
        }
        Peer next(unit.port());
        EXPECT_EQ(next.ask("ON"), "00");
        EXPECT_TRUE(next.quiet());
        next.send("SB0,3\r\n");
        EXPECT_EQ(next.data(4), r.buffer);
    }
}

// ESC from a controller that has not read for a while still stops a save: the 34 comes after what
// the connection held already, on a line of its own, and the unit is idle again. Unpaced the
// connection's buffers may take the whole save meanwhile; paced the unit is at most a batch ahead
// of the line.
TEST(NetPortRaw, EscStopsASaveTheControllerDidNotRead) {
    struct Row {
        const char* options;
        std::size_t most;  // lines before the 34 (the whole save is 32777 and a line end)
    };
    const Row rows[] = {{"optime=0", 32768 + 8 + 1 + 1}, {"optime=0,pace", 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.options);
        NetUnit unit(sim::NetProtocol::raw, r.options, 38400);
        Peer peer(unit.port());
        peer.send("SH0,7FFFF,0\r\n");
        std::this_thread::sleep_for(200ms);  // the records fill the connection meanwhile
        peer.send("\x1b");
        std::size_t lines = 0;
        for (std::string l = peer.line(); l != "34"; l = peer.line(), ++lines)
            ASSERT_TRUE(l.empty() || l[0] == ':') << "after " << lines << " lines: " << l;
        EXPECT_LE(lines, r.most);
        EXPECT_TRUE(peer.quiet());
        EXPECT_EQ(peer.ask("VR"), "00:1.00");
    }
}

TEST(NetPortRaw, PacedAtTheRateGiven) {
    NetUnit unit(sim::NetProtocol::raw, "optime=0,pace", 1200);
    Peer peer(unit.port());
    EXPECT_EQ(peer.ask("ON"), "00");
    const auto start = std::chrono::steady_clock::now();
    peer.send("SB0,3F\r\n");
    EXPECT_EQ(peer.data(64).size(), 64u);
    // 8.3 ms a byte at 1200. A line that fell behind may catch up by a FIFO's worth (16 bytes), as a
    // UART's would, so only the other 48 bytes' time is sure, however late this test was woken.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 48 * 8ms);
}

// ---- RFC 2217

// The unit's end asks for binary both ways as the connection opens, takes up Com Port Control at
// once with its modem state, and refuses the options it has not.
TEST(NetPortRfc2217, NegotiatesBinaryAndComPortAndRefusesTheRest) {
    NetUnit unit(sim::NetProtocol::rfc2217);
    TelnetPeer peer(unit.port());
    EXPECT_EQ(peer.reply_to(rfc::opt_binary), rfc::WILL);
    EXPECT_EQ(peer.reply_to(rfc::opt_binary), rfc::DO);
    peer.open();
    EXPECT_EQ(peer.reply_to(rfc::opt_com_port), rfc::DO);
    EXPECT_EQ(peer.answer(rfc::notify_modemstate_code), one(rfc::modem_cts | rfc::modem_dsr | rfc::modem_cd));
    peer.send(rfc::negotiation(rfc::DO, rfc::opt_echo));
    EXPECT_EQ(peer.reply_to(rfc::opt_echo), rfc::WONT);
    peer.send(rfc::negotiation(rfc::WILL, 24));  // terminal type
    EXPECT_EQ(peer.reply_to(24), rfc::DONT);
    peer.send(rfc::negotiation(rfc::DO, rfc::opt_com_port));
    EXPECT_EQ(peer.reply_to(rfc::opt_com_port), rfc::WILL);
    // An option agreed already is not answered again, so that neither end loops.
    peer.send(rfc::negotiation(rfc::WILL, rfc::opt_com_port));
    peer.send(rfc::com_port(rfc::Role::client, rfc::signature, nullptr, 0));
    EXPECT_EQ(peer.answer(rfc::signature), bytes_of("mx40sim"));
    EXPECT_EQ(peer.ask("VR"), "00:1.00");
}

TEST(NetPortRfc2217, AcknowledgesEverySettingWithTheOneInEffect) {
    NetUnit unit(sim::NetProtocol::rfc2217);
    TelnetPeer peer(unit.port());
    peer.open();
    const auto c = rfc::Role::client;
    struct Row {
        const char* name;
        Bytes request;
        std::uint8_t code;
        Bytes answer;
    };
    const Row rows[] = {
        {"rate", rfc::set_baudrate(c, 38400), rfc::set_baudrate_code, {0, 0, 0x96, 0}},
        {"rate asked for", rfc::set_baudrate(c, 0), rfc::set_baudrate_code, {0, 0, 0x96, 0}},
        {"a rate without a constant",
         rfc::set_baudrate(c, 31250),
         rfc::set_baudrate_code,
         {0, 0, 0x7A, 0x12}},
        {"a rate of 0xFF bytes", rfc::set_baudrate(c, 0xFFFF), rfc::set_baudrate_code, {0, 0, 0xFF, 0xFF}},
        {"8 bits", rfc::set_datasize(c, 8), rfc::set_datasize_code, {8}},
        {"7 bits: still 8", rfc::set_datasize(c, 7), rfc::set_datasize_code, {8}},
        {"no parity", rfc::set_parity(c, rfc::parity_none), rfc::set_parity_code, {rfc::parity_none}},
        {"even parity: still none",
         rfc::set_parity(c, rfc::parity_even),
         rfc::set_parity_code,
         {rfc::parity_none}},
        {"1 stop bit", rfc::set_stopsize(c, rfc::stopsize_1), rfc::set_stopsize_code, {rfc::stopsize_1}},
        {"2: still 1", rfc::set_stopsize(c, rfc::stopsize_2), rfc::set_stopsize_code, {rfc::stopsize_1}},
        {"no flow control",
         rfc::set_control(c, rfc::control_flow_none),
         rfc::set_control_code,
         {rfc::control_flow_none}},
        {"XON/XOFF: not on this line",
         rfc::set_control(c, rfc::control_flow_xonxoff),
         rfc::set_control_code,
         {rfc::control_flow_none}},
        {"hardware flow control",
         rfc::set_control(c, rfc::control_flow_hardware),
         rfc::set_control_code,
         {rfc::control_flow_hardware}},
        {"DTR off", rfc::set_control(c, rfc::control_dtr_off), rfc::set_control_code, {rfc::control_dtr_off}},
        {"DTR asked for",
         rfc::set_control(c, rfc::control_dtr_request),
         rfc::set_control_code,
         {rfc::control_dtr_off}},
        {"DTR on", rfc::set_control(c, rfc::control_dtr_on), rfc::set_control_code, {rfc::control_dtr_on}},
        {"RTS on", rfc::set_control(c, rfc::control_rts_on), rfc::set_control_code, {rfc::control_rts_on}},
        {"RTS asked for",
         rfc::set_control(c, rfc::control_rts_request),
         rfc::set_control_code,
         {rfc::control_rts_on}},
        {"break asked for",
         rfc::set_control(c, rfc::control_break_request),
         rfc::set_control_code,
         {rfc::control_break_off}},
        {"purge", rfc::purge_data(c, rfc::purge_both), rfc::purge_data_code, {rfc::purge_both}},
        {"line state mask", rfc::set_linestate_mask(c, 0), rfc::set_linestate_mask_code, {0}},
        {"modem state mask",
         rfc::set_modemstate_mask(c, rfc::modem_cts),
         rfc::set_modemstate_mask_code,
         {rfc::modem_cts}},
        {"modem state asked for",
         rfc::com_port(c, rfc::notify_modemstate_code, nullptr, 0),
         rfc::notify_modemstate_code,
         {rfc::modem_cts}},
    };
    for (const Row& r : rows) EXPECT_EQ(peer.request(r.request, r.code), r.answer) << r.name;
    EXPECT_EQ(peer.ask("VR"), "00:1.00");
}

// Data is Telnet data: an IAC (0xFF) doubled both ways, ESC (1Bh) as it is, and commands among the
// data take nothing from it.
TEST(NetPortRfc2217, IacIsDoubledBothWays) {
    NetUnit unit(sim::NetProtocol::rfc2217);
    Peer raw(unit.port());  // sees the wire as it is
    raw.send(rfc::negotiation(rfc::WILL, rfc::opt_binary));
    raw.send(rfc::negotiation(rfc::DO, rfc::opt_binary));
    raw.data(6);  // the unit's own WILL and DO BINARY
    raw.send("LB5,0\r\n");
    EXPECT_EQ(raw.line(), "01");
    Bytes load = {0xFF, 0xFF, 0x1B};
    const Bytes nop = {rfc::IAC, rfc::NOP};
    load.insert(load.end(), nop.begin(), nop.end());
    load.insert(load.end(), {0xFF, 0xFF, 0x00, 0xFF, 0xFF});
    raw.send(load);  // FF 1B, a NOP, FF 00 FF
    EXPECT_EQ(raw.line(), "00");
    raw.send("SB0,5\r\n");
    EXPECT_EQ(raw.data(10), std::string("\xFF\xFF\x1B\xFF\xFF\x00\xFF\xFF\xFF\xFF", 10));
    EXPECT_TRUE(raw.quiet());
}

// RTS off from the controller holds the unit's sending back, as on the cable; RTS on lets it go on.
TEST(NetPortRfc2217, RtsOffHoldsTheUnitBack) {
    NetUnit unit(sim::NetProtocol::rfc2217);
    TelnetPeer peer(unit.port());
    peer.open();
    EXPECT_EQ(peer.request(rfc::set_control(rfc::Role::client, rfc::control_rts_off), rfc::set_control_code),
              one(rfc::control_rts_off));
    peer.send("SB0,3\r\n");
    EXPECT_TRUE(peer.quiet(300ms));
    EXPECT_EQ(peer.request(rfc::set_control(rfc::Role::client, rfc::control_rts_on), rfc::set_control_code),
              one(rfc::control_rts_on));
    EXPECT_EQ(peer.data(4), "\xFF\xFF\xFF\xFF");
    // A suspend does the same until the resume.
    peer.send(rfc::com_port(rfc::Role::client, rfc::flowcontrol_suspend_code, nullptr, 0));
    peer.send("SB0,1\r\n");
    EXPECT_TRUE(peer.quiet(300ms));
    peer.send(rfc::com_port(rfc::Role::client, rfc::flowcontrol_resume_code, nullptr, 0));
    EXPECT_EQ(peer.data(2), "\xFF\xFF");
}

// The RTS on that lets the unit go on may come behind more than the unit reads ahead: it is found
// all the same.
TEST(NetPortRfc2217, RtsOnBehindALotOfDataIsFound) {
    NetUnit unit(sim::NetProtocol::rfc2217);
    TelnetPeer peer(unit.port());
    peer.open();
    EXPECT_EQ(peer.request(rfc::set_control(rfc::Role::client, rfc::control_rts_off), rfc::set_control_code),
              one(rfc::control_rts_off));
    std::string requests;
    for (int i = 0; i < 4096; ++i) requests += "VR\r\n";  // 16 KiB
    peer.send(requests);
    peer.send(rfc::set_control(rfc::Role::client, rfc::control_rts_on));
    EXPECT_EQ(peer.answer(rfc::set_control_code), one(rfc::control_rts_on));
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(peer.line(), "00:1.00") << i;
}

TEST(NetPortRfc2217, IgnoreRtsSendsAllTheSame) {
    NetUnit unit(sim::NetProtocol::rfc2217, "optime=0,fault=ignore-rts");
    TelnetPeer peer(unit.port());
    peer.open();
    peer.send(rfc::set_control(rfc::Role::client, rfc::control_rts_off));
    EXPECT_EQ(peer.ask("VR"), "00:1.00");
}

TEST(NetPortRfc2217, CtsOffIsReportedForGood) {
    NetUnit unit(sim::NetProtocol::rfc2217, "optime=0,fault=cts-off");
    TelnetPeer peer(unit.port());
    peer.open();
    EXPECT_EQ(peer.answer(rfc::notify_modemstate_code), one(rfc::modem_dsr | rfc::modem_cd));
    EXPECT_EQ(peer.ask("VR"), "00:1.00");  // the unit still takes what comes
}

// The unit's CTS, held off and let go, reported as it changes with its change bit, unless the
// controller masked it. The port is driven here from the test's thread, as the unit would.
TEST(NetPortRfc2217, CtsChangesAreReportedAsTheMaskAllows) {
    std::string bound, error;
    const int fd = sim::listen_on(sim::ListenAddress{}, &bound, &error);
    ASSERT_GE(fd, 0) << error;
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    sim::NetPort port(fd, stop[0], sim::NetPortConfig{.protocol = sim::NetProtocol::rfc2217});
    const auto serve = [&] { port.pause_until(sim::Clock::now() + 100ms); };
    TelnetPeer peer(static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1))));
    serve();
    peer.open();
    serve();
    const std::uint8_t dsr_cd = rfc::modem_dsr | rfc::modem_cd;
    EXPECT_EQ(peer.answer(rfc::notify_modemstate_code), one(rfc::modem_cts | dsr_cd));
    port.hold_off(true);
    EXPECT_EQ(peer.answer(rfc::notify_modemstate_code), one(dsr_cd | rfc::modem_delta_cts));
    port.hold_off(false);
    EXPECT_EQ(peer.answer(rfc::notify_modemstate_code), one(rfc::modem_cts | dsr_cd | rfc::modem_delta_cts));
    peer.send(rfc::set_modemstate_mask(rfc::Role::client, rfc::modem_dsr));
    serve();
    EXPECT_EQ(peer.answer(rfc::set_modemstate_mask_code), one(rfc::modem_dsr));
    port.hold_off(true);
    port.hold_off(false);
    peer.send(rfc::set_modemstate_mask(rfc::Role::client, 0xFF));
    serve();
    // Nothing came between the two answers: the CTS changes were masked.
    EXPECT_EQ(peer.command([](const rfc::Command&) { return true; }),
              rfc::Command(rfc::Command::Kind::subnegotiation, rfc::SB, rfc::opt_com_port,
                           {rfc::code(rfc::Role::server, rfc::set_modemstate_mask_code), 0xFF}, 0));
    ::close(stop[0]);
    ::close(stop[1]);
}

// The rate the controller sets is the one the unit paces at; the next controller starts at the
// rate given again.
TEST(NetPortRfc2217, PacedAtTheRateTheControllerSet) {
    NetUnit unit(sim::NetProtocol::rfc2217, "optime=0,pace", 115200);
    {
        TelnetPeer peer(unit.port());
        peer.open();
        EXPECT_EQ(peer.request(rfc::set_baudrate(rfc::Role::client, 1200), rfc::set_baudrate_code),
                  (Bytes{0, 0, 0x04, 0xB0}));
        EXPECT_EQ(peer.ask("ON"), "00");
        const auto start = std::chrono::steady_clock::now();
        peer.send("SB0,3F\r\n");
        EXPECT_EQ(peer.data(64).size(), 64u);
        // 8.3 ms a byte at 1200; only 48 of them are sure (see PacedAtTheRateGiven).
        EXPECT_GE(std::chrono::steady_clock::now() - start, 48 * 8ms);
    }
    TelnetPeer next(unit.port());
    next.open();
    EXPECT_EQ(next.request(rfc::set_baudrate(rfc::Role::client, 0), rfc::set_baudrate_code),
              (Bytes{0, 1, 0xC2, 0}));
}

// PURGE-DATA as RFC 2217 names the access server's buffers: its transmit buffer (2, and 3 for both)
// is what the controller sent and the unit has not read, which goes, so that a request begun is no
// request; its receive buffer (1) is what the unit sent, and a request begun stays.
TEST(NetPortRfc2217, PurgeDropsWhatTheUnitHasNotReadOnlyFromTheTransmitBuffer) {
    struct Row {
        std::uint8_t which;
        const char* then;  // the answer once the begun request is ended
    };
    const Row rows[] = {
        {rfc::purge_transmit, "20"},  // an empty request line
        {rfc::purge_both, "20"},
        {rfc::purge_receive, "00:0"},  // US1 with no device selected
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.which));
        NetUnit unit(sim::NetProtocol::rfc2217, "optime=0,fault=late=300");
        TelnetPeer peer(unit.port());
        peer.open();
        peer.send("VR\r\nUS1");  // the unit is late with its answer to VR and reads nothing meanwhile
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(peer.request(rfc::purge_data(rfc::Role::client, r.which), rfc::purge_data_code),
                  one(r.which));
        EXPECT_EQ(peer.line(), "00:1.00");
        peer.send("\r\n");
        EXPECT_EQ(peer.line(), r.then);
    }
}

}  // namespace
