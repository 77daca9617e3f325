// The unit's end on a TCP socket (mx40sim --tcp and --rfc2217): the unit serves one controller at a
// time, each a connection to the address it listens on.
//
// A connection stands for a controller on the unit's cable. Raw, the bytes go as they are, both
// ways. With RFC 2217 (Telnet Com Port Control) they go as Telnet data in binary mode, IAC doubled,
// and the controller sets the line's rate and modem lines through Com Port commands, each
// acknowledged; the unit reports its CTS (and DSR and CD, on while it serves) with
// NOTIFY-MODEMSTATE. The controller's RTS, set that way, gates what the unit sends, as the cable's
// RTS does; its DTR the unit does not look at.
//
// One controller at a time: a connection that comes while another is served is refused (accepted
// and closed at once, and told to on_note; mx40sim says it on standard error). A connection that
// closes (or whose controller shuts its sending side) is the controller leaving: read() reports
// hung_up once, what that controller sent and the unit has not read is thrown away, and until the
// next one connects what the unit sends is lost. So the next controller starts on a quiet unit, as
// on a pty whose controller closed it.
//
// Paced, the unit reads and writes at the rate of the line, a batch at a time (sim/pacing.h): raw at
// the rate given, with RFC 2217 at the rate the controller set (each connection starts again at the
// rate given). What it has not read yet waits in the connection (it reads no more than a few
// kilobytes ahead), so a controller that sends faster than the line is held back by the connection
// as by a pty's buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/port.h"

namespace host::rfc2217 {
struct Command;
}

namespace sim {

// Where mx40sim listens: "[HOST:]PORT", HOST 127.0.0.1 when left out (a name, an IPv4 address, or
// an IPv6 address in brackets), PORT 0 for one the system chooses.
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

// Parses `text` ("5000", "127.0.0.2:0", "[::1]:5000", "localhost:5000"). On a bad address returns
// false and puts in *error a text that names it.
bool parse_listen_address(std::string_view text, ListenAddress& address, std::string* error);

// A socket listening on `address`, or -1 with a text in *error that names the address and the
// cause. *bound gets the address it listens on as "HOST:PORT" (numeric host, an IPv6 one in
// brackets; the port the system chose for 0).
int listen_on(const ListenAddress& address, std::string* bound, std::string* error);

enum class NetProtocol { raw, rfc2217 };

struct NetPortConfig {
    NetProtocol protocol = NetProtocol::raw;
    bool paced = false;
    std::uint32_t bps = 9600;  // the line's rate as each connection starts
    bool ignore_rts = false;   // the unit sends whatever the controller's RTS says
    bool cts_off = false;      // the unit reports CTS off for good
};

class NetPort : public UnitPort {
  public:
    // `listen_fd` listens (the port closes it); `stop_fd` becomes readable when the unit is to end.
    NetPort(int listen_fd, int stop_fd, const NetPortConfig& config);
    ~NetPort() override;
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    // Told of every connection refused, with a text to show ("refused ... : a controller is
    // connected"). Called on the unit's thread.
    std::function<void(const std::string&)> on_note;

    int read(TimePoint deadline) override;
    bool input_waiting() override;
    std::size_t write(const std::uint8_t* data, std::size_t n, bool stop_on_input) override;
    // What the unit has handed over is on the connection already (a batch at most waits in the
    // port, and it goes): nothing to throw away.
    void drop_output() override {}
    void hold_off(bool on) override;
    // The unit's reading keeps the line's pace by itself, as on a pty: nothing to report for a
    // moment's work on a record.
    void hold_off_for(Clock::duration) override {}
    bool pause_until(TimePoint deadline) override;
    Clock::duration byte_time() override;
    bool is_closed() override { return closed_; }

  private:
    struct Telnet;

    // Serves the connection until `deadline` or until `done` (looked at before each wait) says so:
    // takes in what comes (a few kilobytes ahead of the unit at most), answers Telnet and Com Port
    // commands, sends what waits, takes a newcomer or refuses it. False on the stop signal or a
    // failed listening socket, true otherwise (`done` or not).
    bool serve(TimePoint deadline, const std::function<bool()>& done);
    void accept_newcomer();
    void connected(int fd);
    void take_in();
    void obey(const host::rfc2217::Command& command);
    void negotiate(std::uint8_t verb, std::uint8_t option);
    void com_port_command(const host::rfc2217::Command& command);
    std::uint8_t control(std::uint8_t value);
    // Sends what waits for the connection, as far as it takes it now.
    void send_waiting();
    // The controller has gone: its connection closes, and what it left goes with it.
    void hang_up();
    std::size_t unread() const { return in_.size() - in_pos_; }
    // The controller lets the unit send: RTS on and no suspend (with RFC 2217), or the unit ignores RTS.
    bool may_send() const;
    // How far ahead of the unit the port reads: a few kilobytes, more while the controller holds the
    // unit's sending back.
    std::size_t read_limit() const;
    std::uint8_t modem_state() const;
    void queue(const std::vector<std::uint8_t>& bytes);
    // Queues data for the connection, IAC doubled with RFC 2217.
    void queue_data(const std::uint8_t* data, std::size_t n);

    const int listen_fd_;
    const int stop_fd_;
    const NetPortConfig config_;
    int conn_ = -1;
    bool closed_ = false;
    bool hang_up_pending_ = false;  // the controller has gone, and read() has not said so yet
    bool held_ = false;             // the unit holds CTS off
    std::uint32_t bps_;
    std::uint64_t arrivals_ = 0;    // counts data received and hang-ups, so a wait sees either
    std::vector<std::uint8_t> in_;  // data received, from in_pos_ on not yet read by the unit
    std::size_t in_pos_ = 0;
    std::size_t released_ = 0;        // of the unread bytes, those the line's clock has let through
    std::vector<std::uint8_t> wire_;  // bytes for the connection, from wire_pos_ on not yet sent
    std::size_t wire_pos_ = 0;
    TimePoint next_read_{};
    TimePoint next_write_{};
    std::unique_ptr<Telnet> telnet_;  // the Telnet side of the connection, with RFC 2217
};

}  // namespace sim
