#include "sim/net_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "line/rfc2217.h"
#include "sim/numbers.h"
#include "sim/pacing.h"

namespace sim {

namespace rfc = host::rfc2217;

namespace {

// How far the unit reads ahead of itself: the rest waits in the connection, which holds the
// controller back (the connection's own buffers are far larger than a pty's, so the unit keeps
// its own share small).
constexpr std::size_t read_ahead = 4096;
// While the controller holds the unit's sending back (RTS off, a suspend), the command that lets
// it go may come behind more data than that: the unit then reads on, up to this much, so as to find
// it.
constexpr std::size_t read_ahead_held = 1024 * 1024;
// The most the unit hands over in one go unpaced.
constexpr std::size_t unpaced_batch = 4096;
// Answers to Com Port commands waiting for a controller that does not read: beyond this the unit
// takes nothing more from it, so that one that only sends commands cannot make them pile up.
constexpr std::size_t most_unsent = 64 * 1024;
// How long a send waits for room (or RTS) before it looks at everything again.
constexpr auto room_look = std::chrono::milliseconds(200);

std::string bad_address(std::string_view text, const char* why) {
    return "bad address \"" + std::string(text) + "\": " + why;
}

// "HOST:PORT" of a socket address, numeric, an IPv6 host in brackets.
std::string numeric_address(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(address, size, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) !=
        0)
        return "?";
    const bool v6 = address->sa_family == AF_INET6;
    return std::string(v6 ? "[" : "").append(host) + (v6 ? "]:" : ":") + port;
}

std::string peer_of(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
    return numeric_address(reinterpret_cast<sockaddr*>(&peer), size);
}

// Whether the controller on `fd` has closed its end (or its sending side), looked at without
// waiting; what it sent before does not hide it.
bool has_left(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

bool parse_listen_address(std::string_view text, ListenAddress& address, std::string* error) {
    ListenAddress got;
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1 || text.substr(close + 1, 1) != ":") {
            *error = bad_address(text, "expected [HOST:]PORT, an IPv6 host in brackets ([::1]:PORT)");
            return false;
        }
        got.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (colon == 0 || text.find(':') != colon) {
            *error = bad_address(text, "expected [HOST:]PORT, an IPv6 host in brackets ([::1]:PORT)");
            return false;
        }
        got.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    if (got.host.find_first_of("[]") != std::string::npos) {
        *error = bad_address(text, "expected [HOST:]PORT, an IPv6 host in brackets ([::1]:PORT)");
        return false;
    }
    if (!parse_number(port, got.port, 10)) {
        *error = bad_address(text, "expected [HOST:]PORT, PORT a number from 0 to 65535");
        return false;
    }
    address = got;
    return true;
}

int listen_on(const ListenAddress& address, std::string* bound, std::string* error) {
    const std::string port = std::to_string(address.port);
    const std::string named =
        (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        *error = "cannot listen on " + named + ": " + ::gai_strerror(rc);
        return -1;
    }
    std::string cause = "no address";
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            cause = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 8) != 0) {
            cause = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *error = "cannot listen on " + named + ": " + cause;
        return -1;
    }
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    *bound = numeric_address(reinterpret_cast<sockaddr*>(&local), size);
    return fd;
}

// The Telnet side of one connection, with RFC 2217: which options each end has agreed to, the
// settings the controller made, and the modem state it was last told.
struct NetPort::Telnet {
    rfc::Decoder decoder;
    std::array<bool, 256> ours{};    // options this end does (WILL, answered DO)
    std::array<bool, 256> theirs{};  // options the controller does (DO, answered WILL)
    std::array<bool, 256> asked_ours{};
    std::array<bool, 256> asked_theirs{};
    bool com_port = false;  // the controller has agreed to COM-PORT-OPTION either way
    std::uint8_t outbound_flow = rfc::control_flow_hardware;
    std::uint8_t inbound_flow = 16;  // hardware
    bool rts = true;
    bool dtr = true;
    bool brk = false;
    bool suspended = false;  // FLOWCONTROL-SUSPEND: the controller takes nothing for now
    std::uint8_t modem_mask = 255;
    std::uint8_t line_mask = 0;
    std::uint8_t modem_told = 0;  // the modem state last reported, without its change bits
};

namespace {

// Options the unit's end takes up, either way: 8-bit data, no go-aheads, Com Port Control.
bool acceptable(std::uint8_t option) {
    return option == rfc::opt_binary || option == rfc::opt_suppress_go_ahead || option == rfc::opt_com_port;
}

}  // namespace

NetPort::NetPort(int listen_fd, int stop_fd, const NetPortConfig& config)
    : listen_fd_(listen_fd), stop_fd_(stop_fd), config_(config), bps_(config.bps) {}

NetPort::~NetPort() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_fd_);
}

std::size_t NetPort::read_limit() const {
    return conn_ >= 0 && !may_send() ? read_ahead_held : read_ahead;
}

bool NetPort::may_send() const {
    if (config_.ignore_rts || !telnet_) return true;
    return telnet_->rts && !telnet_->suspended;
}

std::uint8_t NetPort::modem_state() const {
    const bool cts = !config_.cts_off && !held_;
    // A powered unit on a null-modem cable: its DTR is the controller's DSR and CD.
    return static_cast<std::uint8_t>((cts ? rfc::modem_cts : 0) | rfc::modem_dsr | rfc::modem_cd);
}

void NetPort::queue(const std::vector<std::uint8_t>& bytes) {
    wire_.insert(wire_.end(), bytes.begin(), bytes.end());
}

void NetPort::queue_data(const std::uint8_t* data, std::size_t n) {
    if (wire_pos_ == wire_.size()) {
        wire_.clear();
        wire_pos_ = 0;
    }
    if (telnet_)
        rfc::append_data(wire_, data, n, telnet_->ours[rfc::opt_binary]);
    else
        wire_.insert(wire_.end(), data, data + n);
}

void NetPort::send_waiting() {
    while (conn_ >= 0 && wire_pos_ < wire_.size()) {
        const ssize_t k = ::send(conn_, wire_.data() + wire_pos_, wire_.size() - wire_pos_, MSG_NOSIGNAL);
        if (k > 0) {
            wire_pos_ += static_cast<std::size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            hang_up();  // reset by the controller: it has gone
            return;
        }
    }
    if (wire_pos_ == wire_.size()) {
        wire_.clear();
        wire_pos_ = 0;
    }
}

void NetPort::hang_up() {
    if (conn_ < 0) return;
    ::close(conn_);
    conn_ = -1;
    in_.clear();
    in_pos_ = 0;
    released_ = 0;
    wire_.clear();
    wire_pos_ = 0;
    telnet_.reset();
    hang_up_pending_ = true;
    ++arrivals_;
}

void NetPort::connected(int fd) {
    conn_ = fd;
    const int on = 1;
    ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bps_ = config_.bps;
    next_read_ = next_write_ = TimePoint{};
    if (config_.protocol != NetProtocol::rfc2217) return;
    telnet_ = std::make_unique<Telnet>();
    // 8-bit data both ways; Com Port Control as soon as the controller offers it.
    telnet_->asked_ours[rfc::opt_binary] = telnet_->asked_theirs[rfc::opt_binary] = true;
    queue(rfc::negotiation(rfc::WILL, rfc::opt_binary));
    queue(rfc::negotiation(rfc::DO, rfc::opt_binary));
    send_waiting();
}

void NetPort::accept_newcomer() {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd =
        ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // gone again before it was taken, or nothing after all
    // A controller that has just left, and whose leaving has not been seen yet, makes room.
    if (conn_ >= 0 && has_left(conn_)) hang_up();
    if (conn_ < 0) return connected(fd);
    ::close(fd);
    if (on_note)
        on_note("refused a connection from " + numeric_address(reinterpret_cast<sockaddr*>(&peer), size) +
                ": the controller at " + peer_of(conn_) + " is connected (one at a time)");
}

void NetPort::take_in() {
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    } else if (in_pos_ >= read_ahead && in_pos_ >= unread()) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
        in_pos_ = 0;
    }
    std::uint8_t chunk[read_ahead];
    const std::size_t room = std::min(read_ahead, read_limit() - std::min(read_limit(), unread()));
    const ssize_t k = ::recv(conn_, chunk, std::max<std::size_t>(room, 1), 0);
    if (k == 0) return hang_up();
    if (k < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) hang_up();
        return;
    }
    ++arrivals_;
    if (!telnet_) {
        in_.insert(in_.end(), chunk, chunk + k);
        return;
    }
    std::vector<std::uint8_t> data;
    std::vector<rfc::Command> commands;
    telnet_->decoder.feed(chunk, static_cast<std::size_t>(k), &data, &commands);
    // Each command takes effect where it came among the data: a purge drops what came before it.
    std::size_t done = 0;
    for (const rfc::Command& c : commands) {
        in_.insert(in_.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                   data.begin() + static_cast<std::ptrdiff_t>(c.at));
        done = c.at;
        obey(c);
        if (!telnet_) return;  // it hung up meanwhile
    }
    in_.insert(in_.end(), data.begin() + static_cast<std::ptrdiff_t>(done), data.end());
    send_waiting();
}

void NetPort::obey(const rfc::Command& c) {
    if (c.kind == rfc::Command::Kind::negotiation) return negotiate(c.verb, c.option);
    if (rfc::is_com_port(c) && rfc::com_port_code(c) < rfc::server_offset) com_port_command(c);
    // Anything else (NOP, a break, Are You There, another option's subnegotiation) changes nothing.
}

// Telnet option negotiation (RFC 854), answering only what changes, so that neither end loops.
void NetPort::negotiate(std::uint8_t verb, std::uint8_t option) {
    Telnet& t = *telnet_;
    const bool will = verb == rfc::WILL || verb == rfc::WONT;  // about the controller's side
    const bool yes = verb == rfc::WILL || verb == rfc::DO;
    bool& on = will ? t.theirs[option] : t.ours[option];
    bool& asked = will ? t.asked_theirs[option] : t.asked_ours[option];
    const bool was_asked = std::exchange(asked, false);
    if (yes == on) return;
    if (yes && !acceptable(option)) {
        queue(rfc::negotiation(will ? rfc::DONT : rfc::WONT, option));
        return;
    }
    on = yes;
    if (!was_asked)
        queue(rfc::negotiation(will ? (yes ? rfc::DO : rfc::DONT) : (yes ? rfc::WILL : rfc::WONT), option));
    if (option == rfc::opt_binary && will) t.decoder.set_peer_binary(yes);
    if (option == rfc::opt_com_port && yes && !t.com_port) {
        // The controller learns the unit's modem lines at once, as a port shows them when opened.
        t.com_port = true;
        t.modem_told = modem_state();
        queue(rfc::notify_modemstate(t.modem_told & t.modem_mask));
    }
}

void NetPort::com_port_command(const rfc::Command& c) {
    Telnet& t = *telnet_;
    constexpr auto server = rfc::Role::server;
    const std::uint8_t command = rfc::com_port_code(c);
    const bool has_value = c.value.size() >= 2;
    const std::uint8_t value = has_value ? c.value[1] : 0;
    switch (command) {
        case rfc::signature:
            // The controller asks who serves it (an empty signature); one it sends of its own is
            // only news.
            if (!has_value) {
                const std::string name = "mx40sim";
                queue(rfc::com_port(server, rfc::signature,
                                    reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
            }
            break;
        case rfc::set_baudrate_code:
            // Any rate: the unit paces at it. 0, or no rate at all, asks for the one in use.
            if (const std::uint32_t bps = rfc::com_port_number(c); c.value.size() == 5 && bps != 0)
                bps_ = bps;
            queue(rfc::set_baudrate(server, bps_));
            break;
        case rfc::set_datasize_code:
            // The unit's line is 8N1 whatever is asked; the answer says so.
            queue(rfc::set_datasize(server, 8));
            break;
        case rfc::set_parity_code:
            queue(rfc::set_parity(server, rfc::parity_none));
            break;
        case rfc::set_stopsize_code:
            queue(rfc::set_stopsize(server, rfc::stopsize_1));
            break;
        case rfc::set_control_code:
            queue(rfc::set_control(server, control(value)));
            break;
        case rfc::notify_linestate_code:
            // Asked for: both transmit registers empty, nothing else to tell.
            queue(rfc::notify_linestate(0x60 & t.line_mask));
            break;
        case rfc::notify_modemstate_code:
            queue(rfc::notify_modemstate(modem_state() & t.modem_mask));
            break;
        case rfc::flowcontrol_suspend_code:
            t.suspended = true;
            break;
        case rfc::flowcontrol_resume_code:
            t.suspended = false;
            break;
        case rfc::set_linestate_mask_code:
            t.line_mask = value;
            queue(rfc::set_linestate_mask(server, value));
            break;
        case rfc::set_modemstate_mask_code:
            t.modem_mask = value;
            queue(rfc::set_modemstate_mask(server, value));
            break;
        case rfc::purge_data_code:
            // The access server's transmit buffer (2) is what the controller sent and the unit has
            // not read: it goes. Its receive buffer (1) is what the unit sent for the controller,
            // and that is on the connection already: nothing waits here to be thrown away.
            if (value == rfc::purge_transmit || value == rfc::purge_both) {
                in_.clear();
                in_pos_ = 0;
                released_ = 0;
            }
            queue(rfc::purge_data(server, value));
            break;
        default:
            break;
    }
}

namespace {

// The break, DTR or RTS: `on` and `off` set it, its request only asks; the answer is its state then.
std::uint8_t switched(std::uint8_t value, std::uint8_t on, std::uint8_t off, bool* state) {
    if (value == on || value == off) *state = value == on;
    return *state ? on : off;
}

}  // namespace

// A SET-CONTROL value taken up; the answer is the setting then in effect.
std::uint8_t NetPort::control(std::uint8_t value) {
    Telnet& t = *telnet_;
    constexpr std::uint8_t inbound_request = 13, inbound_none = 14, inbound_hardware = 16;
    switch (value) {
        case rfc::control_flow_none:
        case rfc::control_flow_hardware:
            t.outbound_flow = value;
            [[fallthrough]];
        case rfc::control_flow_request:
            return t.outbound_flow;
        case rfc::control_break_request:
        case rfc::control_break_on:
        case rfc::control_break_off:
            return switched(value, rfc::control_break_on, rfc::control_break_off, &t.brk);
        case rfc::control_dtr_request:
        case rfc::control_dtr_on:
        case rfc::control_dtr_off:
            return switched(value, rfc::control_dtr_on, rfc::control_dtr_off, &t.dtr);
        case rfc::control_rts_request:
        case rfc::control_rts_on:
        case rfc::control_rts_off:
            return switched(value, rfc::control_rts_on, rfc::control_rts_off, &t.rts);
        case inbound_none:
        case inbound_hardware:
            t.inbound_flow = value;
            [[fallthrough]];
        case inbound_request:
            return t.inbound_flow;
        default:
            // XON/XOFF and the DCD, DTR and DSR kinds the unit's line has not: the setting stays.
            return value >= inbound_request ? t.inbound_flow : t.outbound_flow;
    }
}

bool NetPort::serve(TimePoint deadline, const std::function<bool()>& done) {
    while (!closed_) {
        if (done && done()) return true;
        pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {conn_, 0, 0}};
        nfds_t n = 2;
        if (conn_ >= 0) {
            fds[2].events = static_cast<short>(
                POLLRDHUP | (unread() < read_limit() && wire_.size() - wire_pos_ < most_unsent ? POLLIN : 0) |
                (wire_pos_ < wire_.size() ? POLLOUT : 0));
            n = 3;
        }
        const int ready = poll_until(fds, n, deadline);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[0].revents != 0 || (fds[1].revents & (POLLERR | POLLNVAL))) {
            closed_ = true;
            break;
        }
        if (n == 3 && fds[2].revents != 0) {
            if (fds[2].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
                hang_up();
            else if (fds[2].revents & POLLIN)
                take_in();
            if (conn_ >= 0 && (fds[2].revents & POLLOUT)) send_waiting();
        }
        if (fds[1].revents & POLLIN) accept_newcomer();
        if (Clock::now() >= deadline) return true;
    }
    return false;
}

int NetPort::read(TimePoint deadline) {
    while (!closed_) {
        // A hang-up first: whatever came after it is the next controller's.
        if (hang_up_pending_) {
            hang_up_pending_ = false;
            return hung_up;
        }
        if (released_ > 0) {
            --released_;
            return in_[in_pos_++];
        }
        if (unread() == 0) {
            const std::uint64_t seen = arrivals_;
            if (!serve(deadline, [&] { return arrivals_ != seen; })) break;
            if (arrivals_ == seen) return timed_out;
            continue;
        }
        if (!config_.paced) {
            released_ = unread();
            continue;
        }
        // No faster than the line: a batch, let through when the time of its last byte has come (at
        // the deadline, what has come by then); the next byte's time is one byte time after the last
        // one let through.
        const Clock::duration byte = byte_time();
        const TimePoint first = first_slot(next_read_, byte);
        const std::size_t batch = std::min(batch_of(byte), unread());
        const TimePoint last = first + byte * static_cast<int>(batch - 1);
        if (Clock::now() < std::min(last, deadline)) {
            if (!serve(std::min(last, deadline), nullptr)) break;
            if (hang_up_pending_) continue;
        }
        const TimePoint now = Clock::now();
        if (now < first) {
            next_read_ = first;
            return timed_out;
        }
        const auto due = static_cast<std::size_t>((now - first) / byte) + 1;
        released_ = std::min({due, batch, unread()});
        next_read_ = first + byte * static_cast<int>(released_);
    }
    return closed;
}

bool NetPort::input_waiting() {
    if (hang_up_pending_ || unread() > 0) return true;
    if (!serve(Clock::now(), nullptr)) return false;
    return hang_up_pending_ || unread() > 0;
}

std::size_t NetPort::write(const std::uint8_t* data, std::size_t n, bool stop_on_input) {
    std::size_t sent = 0;
    const auto input = [&] { return stop_on_input && (hang_up_pending_ || unread() > 0); };
    while (sent < n && !closed_) {
        if (stop_on_input && input_waiting()) break;
        // No controller: what the unit says is lost, as on an open line.
        if (conn_ < 0) return n;
        if (wire_pos_ < wire_.size() || !may_send()) {
            // The controller does not take more yet, or holds the unit off (RTS off, a suspend).
            serve(Clock::now() + room_look,
                  [&] { return conn_ < 0 || input() || (wire_pos_ == wire_.size() && may_send()); });
            continue;
        }
        std::size_t most = std::min(n - sent, unpaced_batch);
        Clock::duration byte{};
        if (config_.paced) {
            // A batch goes once the time of its last byte has come.
            byte = byte_time();
            next_write_ = first_slot(next_write_, byte);
            most = std::min(most, batch_of(byte));
            const TimePoint last = next_write_ + byte * static_cast<int>(most - 1);
            if (Clock::now() < last) {
                if (!serve(last, [&] { return conn_ < 0 || input(); })) break;
                if (conn_ < 0 || input()) continue;
            }
        }
        queue_data(data + sent, most);
        send_waiting();
        sent += most;
        if (config_.paced) next_write_ += byte * static_cast<int>(most);
    }
    return sent;
}

void NetPort::hold_off(bool on) {
    held_ = on;
    if (!telnet_ || !telnet_->com_port) return;
    const std::uint8_t now = modem_state();
    const std::uint8_t changed = now ^ telnet_->modem_told;
    if (changed == 0) return;
    telnet_->modem_told = now;
    // The change bits say which lines moved; nothing is said of a line the controller masked.
    const std::uint8_t report =
        static_cast<std::uint8_t>(now | (changed & rfc::modem_cts ? rfc::modem_delta_cts : 0));
    if ((changed & telnet_->modem_mask) == 0) return;
    queue(rfc::notify_modemstate(report & telnet_->modem_mask));
    send_waiting();
}

bool NetPort::pause_until(TimePoint deadline) {
    while (!closed_ && Clock::now() < deadline) serve(deadline, nullptr);
    return !closed_;
}

Clock::duration NetPort::byte_time() {
    return config_.paced ? byte_duration(bps_) : Clock::duration::zero();
}

}  // namespace sim
