// The network line: a TCP connection to a serial server, raw or over RFC 2217 (the contract is in
// line_net.h).
//
// The socket stays non-blocking. The driver's main flow sends: bytes it writes are counted by the
// pace clock at once and kept here until they go, in one send, at flush(), when gathering is turned
// off or on, when a write is made without gathering, or when the line waits for room with half a
// window or more kept (so that a stream stays half a window ahead of the unit). A shorter piece, the
// head of a request that a window boundary cut, waits with the rest of the request: the request
// leaves whole. The receive thread reads, as much as the driver can take, after poll() has seen
// input, and over RFC 2217 answers the server's negotiation; both threads send under one lock.
#include "line/line_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/owned_fd.h"
#include "host/system.h"
#include "line/line_pace.h"
#include "line/line_reception.h"
#include "line/rfc2217.h"
#include "line/tx_window.h"

namespace host {

namespace {

namespace t = rfc2217;

std::int64_t ms_to_ns(std::int64_t ms) {
    return ms * 1'000'000;
}

// poll() on one descriptor for at most `ns`, EINTR waited through (for what is left of `ns`, so that
// signals cannot stretch it); the revents, or 0 on time-out.
short poll_one(int fd, short events, std::int64_t ns) {
    const std::int64_t deadline = pace_now_ns() + std::max<std::int64_t>(ns, 0);
    for (;;) {
        const std::int64_t left = std::max<std::int64_t>(deadline - pace_now_ns(), 0);
        pollfd p{fd, events, 0};
        const timespec limit{static_cast<time_t>(left / 1'000'000'000),
                             static_cast<long>(left % 1'000'000'000)};
        const int n = ppoll(&p, 1, &limit, nullptr);
        if (n >= 0) return n > 0 ? p.revents : 0;
        if (errno != EINTR) return 0;
    }
}

// The socket a fatal signal sends its byte to: one line is open at a time.
std::atomic<int> Signal_socket{-1};
std::atomic<bool> Signal_socket_telnet{false};

void send_byte_on_signal() {
    const int fd = Signal_socket.load();
    const int byte = byte_on_signal();
    if (fd < 0 || byte < 0) return;
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(byte)};
    const std::size_t n = Signal_socket_telnet.load() && byte == t::IAC ? 2 : 1;
    if (send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(n)) note_byte_sent_on_signal();
}

// The Telnet options this end takes part in: binary and suppress-go-ahead both ways, and the Com
// Port Control option from this end (the client's WILL, the server's DO).
bool we_will(std::uint8_t option) {
    return option == t::opt_binary || option == t::opt_suppress_go_ahead || option == t::opt_com_port;
}
bool they_may(std::uint8_t option) {
    return option == t::opt_binary || option == t::opt_suppress_go_ahead;
}

// One side of a Telnet option: whether it is on, whether this end asked for it and awaits the
// answer, and whether an answer has come.
struct OptionSide {
    bool on = false;
    bool asked = false;
    bool answered = false;
};

class NetLine final : public ReceivingLine {
  public:
    NetLine(std::string name, NetProtocol protocol, bool paced, OwnedFd fd, OwnedFd wake_read,
            OwnedFd wake_write)
        : ReceivingLine(std::move(wake_read), std::move(wake_write)),
          name_(std::move(name)),
          telnet_(protocol == NetProtocol::rfc2217),
          paced_(paced),
          fd_(std::move(fd)),
          window_(paced ? TxWindow::uart_fifo : unpaced_window) {
        Signal_socket_telnet.store(telnet_);
        Signal_socket.store(fd_.get());
        set_signal_cleanup(send_byte_on_signal);
    }

    ~NetLine() override {
        // Reception ends first: its answers to a server that reads nothing may be waiting for room,
        // under the lock the kept bytes need. What is kept goes if the socket takes it now; such a
        // server is not waited for.
        stop();
        stuck_ms_ = 0;
        send_kept();
        int expected = fd_.get();
        Signal_socket.compare_exchange_strong(expected, -1);
    }

    // Over RFC 2217, the opening: the options offered and asked for, their answers awaited until
    // `deadline_ns`, then 8N1 and the modem-state report asked for. Data that came meanwhile is
    // dropped, as a tty's input is at its open. False with last_error() saying why.
    bool negotiate(std::int64_t deadline_ns) {
        const std::uint8_t offers[][2] = {{t::WILL, t::opt_binary},
                                          {t::DO, t::opt_binary},
                                          {t::WILL, t::opt_com_port},
                                          {t::WILL, t::opt_suppress_go_ahead},
                                          {t::DO, t::opt_suppress_go_ahead}};
        std::vector<std::uint8_t> wire;
        for (const auto& offer : offers) {
            const bool ours = offer[0] == t::WILL;
            side(offer[1], ours).asked = true;
            const std::vector<std::uint8_t> b = t::negotiation(offer[0], offer[1]);
            wire.insert(wire.end(), b.begin(), b.end());
        }
        if (!send_wire(wire.data(), wire.size())) return refused_while_opening();
        std::uint8_t buf[512];
        while (!(us_[t::opt_binary].answered && them_[t::opt_binary].answered &&
                 us_[t::opt_com_port].answered)) {
            const std::int64_t left = deadline_ns - pace_now_ns();
            if (left <= 0 || poll_one(fd_.get(), POLLIN, left) == 0) {
                set_error(name_ +
                          ": the server did not answer the Telnet negotiation within 5 s (a raw TCP "
                          "port is named tcp://HOST:PORT)");
                return false;
            }
            const ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
            if (n == 0) {
                note_line_busy(true);  // taken and closed at once: it serves another client
                set_error(name_ + ": the server closed the connection during the Telnet negotiation");
                return refused_while_opening();
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                if (errno == ECONNRESET) note_line_busy(true);  // closed at once, our offers unread
                set_error(name_ + ": cannot receive: recv: " + std::strerror(errno));
                return refused_while_opening();
            }
            decode(buf, static_cast<std::size_t>(n));
            note_words(data_);
            data_.clear();
            if (gone_) return refused_while_opening();  // an answer could not go
        }
        if (!com_port_) return true;  // a Telnet link without port control: the rate is the server's
        std::vector<std::uint8_t> setup;
        for (const auto& request :
             {t::set_datasize(t::Role::client, 8), t::set_parity(t::Role::client, t::parity_none),
              t::set_stopsize(t::Role::client, t::stopsize_1),
              t::set_modemstate_mask(t::Role::client, t::modem_cts | t::modem_delta_cts)})
            setup.insert(setup.end(), request.begin(), request.end());
        return send_wire(setup.data(), setup.size()) || refused_while_opening();
    }

    bool set_rate(std::uint32_t bps) override {
        if (bps == 0) {
            set_error(name_ + ": cannot set a rate of 0 bit/s");
            return false;
        }
        if (!send_kept()) return false;  // what was written before goes at the rate it was written at
        pace_.set_rate(bps, pace_now_ns());
        if (!telnet_ || !com_port_) return true;
        const std::vector<std::uint8_t> request = t::set_baudrate(t::Role::client, bps);
        return send_wire(request.data(), request.size());
    }

    void set_dtr(bool on) override { set_control(&dtr_, on, on ? t::control_dtr_on : t::control_dtr_off); }

    // RTS off also stops the receive thread reading, so that the socket's buffer and TCP's window hold
    // the server back: the only flow control a raw connection has.
    void set_rts(bool on) override {
        set_control(&rts_, on, on ? t::control_rts_on : t::control_rts_off);
        hold_reading(!on);
    }

    bool cts() override {
        if (gone_) return true;  // so that the next send fails at once
        if (window_.room() == 0) look();
        return window_.cts();
    }

    bool tx_ready() override { return tx_room() > 0; }

    std::size_t tx_room() override {
        if (gone_) return 1;  // the write will say what is wrong
        return window_.room_after_look([this] { look(); });
    }

    bool write_byte(std::uint8_t byte) override { return write_bytes(&byte, 1); }

    bool write_bytes(const std::uint8_t* data, std::size_t n) override {
        if (gone_) {
            kept_.clear();
            return false;
        }
        data_sent_ = true;
        window_.sent(n);
        if (paced_) pace_.sent(n, pace_now_ns());
        kept_.insert(kept_.end(), data, data + n);
        if (gathering_ && kept_.size() < keep_limit) return true;
        return send_kept();
    }

    void set_gathering(bool on) override {
        send_kept();
        gathering_ = on;
    }

    bool flush() override { return send_kept(); }

    bool wait_for_room(unsigned ms) override {
        if (!clock_is_real()) return Line::wait_for_room(ms);
        const std::int64_t deadline = pace_now_ns() + ms_to_ns(ms);
        // Half a window kept is a stream's next piece: it goes now, so that the unit never waits
        // for it. Less is the head of a request cut at a window boundary: it waits for the rest.
        if (kept_.size() >= window_.size() / 2 && !send_kept()) return true;
        for (;;) {
            if ((cts() && tx_room() > 0) || gone_) return true;
            const std::int64_t now = pace_now_ns();
            if (now >= deadline) return false;
            if (window_.cts()) {
                std::int64_t until = pace_.when_queued_at_most(TxWindow::refill_at);
                if (!kept_.empty()) until = std::min(until, pace_.when_queued_at_most(kept_.size()));
                sleep_until(std::min(std::max(until, now + min_sleep_ns), deadline));
            } else {
                // CTS off: only the server's report ends it.
                std::unique_lock<std::mutex> lock(cts_mutex_);
                cts_changed_.wait_for(lock, std::chrono::nanoseconds(deadline - now),
                                      [this] { return cts_on_ || gone_; });
            }
            window_.stale();
        }
    }

  private:
    static constexpr std::size_t keep_limit = 4096;
    static constexpr std::int64_t min_sleep_ns = 100'000;
    static constexpr std::size_t words_kept = 256;
    // The longest a server may take nothing at all before a send counts as failed: the drivers' own
    // longest wait for room.
    static constexpr int stuck_ms = 32768;

    static void sleep_until(std::int64_t when_ns) {
        const std::int64_t ns = when_ns - pace_now_ns();
        if (ns <= 0) return;
        timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    OptionSide& side(std::uint8_t option, bool ours) { return ours ? us_[option] : them_[option]; }

    // A server's own words: what it sent before the program had sent it any data, outside any reply
    // (ser2net's "Port's device already in use" as it turns a second client away). They stand while
    // nothing comes after the program's first data; the tail of them is kept, enough for a line.
    void note_words(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(words_mutex_);
        if (data_sent_) {
            words_.clear();
            words_over_ = true;
            return;
        }
        if (words_over_) return;
        words_.insert(words_.end(), bytes.begin(), bytes.end());
        if (words_.size() > words_kept) words_.erase(words_.begin(), words_.end() - words_kept);
    }

    // The server's words so far, with what it has sent that nobody has read yet (a copy, the
    // socket's queue left as it is): a reset can come before the receive thread has read the text
    // that came before it. Empty once the program has sent data.
    std::string words_now() {
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(words_mutex_);
            if (words_over_ || data_sent_) return std::string();
            bytes = words_;
        }
        std::uint8_t buf[words_kept];
        const ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && telnet_) {
            t::Decoder fresh;
            std::vector<t::Command> commands;
            fresh.feed(buf, static_cast<std::size_t>(n), &bytes, &commands);
        } else if (n > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
        }
        return server_words(bytes.data(), bytes.size());
    }

    // Why the connection ended, for a failed call that says `call: CAUSE` (err 0: the server closed
    // it). A reset or a broken pipe after the server's own words is the server that closed it
    // after it had said why, and refused what the program sent meanwhile. Words that say the port
    // is in use (ser2net's "Port already in use", "Port's device already in use") are a server that
    // serves another client: the line was busy.
    std::string end_cause(const char* call, int err) {
        const std::string words = err == 0 || err == ECONNRESET || err == EPIPE ? words_now() : std::string();
        if (words.find("already in use") != std::string::npos) note_line_busy(true);
        if (err != 0 && words.empty()) return std::string(call) + ": " + std::strerror(err);
        return "the server closed the connection" + (words.empty() ? std::string() : ": \"" + words + "\"");
    }

    // The opening failed with the connection closed, reset or broken (the error says so): a server
    // that closed it at once may have said why before. Where it did, the error is the port that has
    // gone with the server's words, as when it closes after the opening. False.
    bool refused_while_opening() {
        std::uint8_t buf[512];
        for (int reads = 0; reads < 16; ++reads) {  // no receive thread yet: read what is left
            const ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            decode(buf, static_cast<std::size_t>(n));
            note_words(data_);
            data_.clear();
        }
        if (words_now().empty()) return false;
        note_line_busy(true);
        set_error(gone_text(name_, end_cause("recv", 0)));
        return false;
    }

    // A look at what decides how much may be sent: the server's CTS and the bytes the clock has not
    // carried yet. Kept bytes whose turn on the line has come go first.
    void look() {
        const std::int64_t now = pace_now_ns();
        const bool cts_on = cts_on_.load();
        if (!cts_on && !pace_.held()) pace_.hold(std::min(cts_since_ns_.load(), now));
        if (cts_on && pace_.held()) pace_.resume(std::min(cts_since_ns_.load(), now));
        if (!kept_.empty() && pace_.when_queued_at_most(kept_.size()) <= now) send_kept();
        window_.looked(cts_on, pace_.queued(now));
    }

    bool send_kept() {
        if (kept_.empty()) return true;
        if (gone_) {
            kept_.clear();
            return false;
        }
        wire_.clear();
        if (telnet_)
            t::append_data(wire_, kept_.data(), kept_.size(), our_binary_);
        else
            wire_.assign(kept_.begin(), kept_.end());
        kept_.clear();
        return send_wire(wire_.data(), wire_.size());
    }

    // Sends all of `n` bytes, waiting while the socket takes nothing, up to stuck_ms_. False when
    // the connection failed (then gone) or stayed full.
    bool send_wire(const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> lock(send_mutex_);
        std::size_t done = 0;
        while (done < n) {
            if (gone_) return false;
            const ssize_t k = send(fd_.get(), bytes + done, n - done, MSG_NOSIGNAL);
            if (k > 0) {
                done += static_cast<std::size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && errno == EAGAIN) {
                if (!wait_writable()) {
                    set_error(name_ + ": cannot send: the server takes nothing");
                    return false;
                }
                continue;
            }
            mark_gone(gone_text(name_, end_cause("send", errno)));
            return false;
        }
        return true;
    }

    // Waits up to stuck_ms_ for the socket to take more; false when it did not. On the receive
    // thread stop() ends the wait as well, so that a server that reads nothing cannot hold the
    // close up.
    bool wait_writable() {
        if (std::this_thread::get_id() != receiver_.load())
            return poll_one(fd_.get(), POLLOUT, ms_to_ns(stuck_ms_)) != 0;
        const std::int64_t deadline = pace_now_ns() + ms_to_ns(stuck_ms_);
        for (;;) {
            const std::int64_t left = deadline - pace_now_ns();
            if (left <= 0 || stopping_) return false;
            pollfd p[2] = {{fd_.get(), POLLOUT, 0}, {wake_read(), POLLIN, 0}};
            const int ms = static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 1 << 30));
            if (poll(p, 2, ms) < 0 && errno != EINTR) return false;
            if (p[1].revents) {
                drain_wake();  // the receive loop looks at RTS again after this send in any case
                if (stopping_) return false;
            }
            if (p[0].revents) return true;
        }
    }

    // SET-CONTROL for a modem line, when its value changes.
    // The drivers may lower RTS from the receive thread (a ring nearly full), so under a lock.
    void set_control(int* last, bool on, std::uint8_t control) {
        if (!telnet_ || !com_port_ || gone_) return;
        std::lock_guard<std::mutex> lock(control_mutex_);
        if (*last == static_cast<int>(on)) return;
        *last = on;
        {
            std::lock_guard<std::mutex> hold(asked_mutex_);
            if (asked_controls_.size() == kMostAsked) asked_controls_.erase(asked_controls_.begin());
            asked_controls_.push_back(control);
        }
        const std::vector<std::uint8_t> request = t::set_control(t::Role::client, control);
        send_wire(request.data(), request.size());
    }

    void mark_gone(const std::string& text) {
        if (gone_) return;
        set_error(text);
        {
            std::lock_guard<std::mutex> lock(cts_mutex_);
            gone_ = true;
        }
        cts_changed_.notify_all();
        line_input_wakeup().raise();
        line_output_wakeup().raise();
    }

    // Decodes what came: data into data_, commands answered and taken in.
    void decode(const std::uint8_t* bytes, std::size_t n) {
        commands_.clear();
        decoder_.feed(bytes, n, &data_, &commands_);
        for (const t::Command& command : commands_) take_command(command);
    }

    void take_command(const t::Command& c) {
        if (c.kind == t::Command::Kind::negotiation) {
            answer(c.verb, c.option);
        } else if (t::is_com_port(c) && t::com_port_code(c) > t::server_offset) {
            const std::uint8_t command = t::com_port_command(c);
            if (command == t::set_control_code) {
                take_control_answer(static_cast<std::uint8_t>(t::com_port_number(c)));
                update_cts();
            } else if (command == t::notify_modemstate_code) {
                modem_reported_ = true;
                modem_state_ = static_cast<std::uint8_t>(t::com_port_number(c));
                update_cts();
            }
        }
    }

    // The Telnet rule: an option changes only on a request this end can grant; a request that
    // changes nothing, or an answer to this end's own request, gets no reply, so that two ends
    // never loop.
    void answer(std::uint8_t verb, std::uint8_t option) {
        const bool ours = verb == t::DO || verb == t::DONT;
        const bool enable = verb == t::WILL || verb == t::DO;
        const bool allowed = ours ? we_will(option) : they_may(option);
        OptionSide& s = side(option, ours);
        const bool was_asked = s.asked;
        s.asked = false;
        s.answered = true;
        std::uint8_t reply = 0;
        if (enable && allowed) {
            if (!s.on && !was_asked) reply = ours ? t::WILL : t::DO;
            s.on = true;
        } else if (enable) {
            reply = ours ? t::WONT : t::DONT;
        } else {
            if (s.on && !was_asked) reply = ours ? t::WONT : t::DONT;
            s.on = false;
        }
        if (option == t::opt_binary && ours) our_binary_ = s.on;
        if (option == t::opt_binary && !ours) decoder_.set_peer_binary(s.on);
        if (option == t::opt_com_port && ours) com_port_ = s.on;
        if (reply != 0) {
            const std::vector<std::uint8_t> b = t::negotiation(reply, option);
            send_wire(b.data(), b.size());
        }
    }

    // A server that carries a SET-CONTROL answers it with the value asked for (RFC 2217: the state
    // now in effect). One that answers with another value (sredird in front of a pty answers DTR on
    // and RTS on with 1, the flow control setting) carries nothing of the modem lines: its CTS is
    // not taken, as for a server that does not answer.
    void take_control_answer(std::uint8_t value) {
        std::lock_guard<std::mutex> hold(asked_mutex_);
        const auto asked = std::find(asked_controls_.begin(), asked_controls_.end(), value);
        if (asked == asked_controls_.end()) {
            control_miscarried_ = true;
            return;
        }
        asked_controls_.erase(asked_controls_.begin(), asked + 1);
        control_answered_ = true;
    }

    // The server's CTS counts where it drives modem lines and has said what CTS is.
    void update_cts() {
        const bool carried = control_answered_ && !control_miscarried_ && modem_reported_;
        const bool on = !carried || (modem_state_ & t::modem_cts) != 0;
        {
            std::lock_guard<std::mutex> lock(cts_mutex_);
            if (on == cts_on_) return;
            cts_since_ns_ = pace_now_ns();
            cts_on_ = on;
        }
        cts_changed_.notify_all();
        line_output_wakeup().raise();
    }

    // A raw connection's first bytes into data_, unless they are a Telnet negotiation (IAC and WILL,
    // WONT, DO, DONT or SB, and an option): a server that opens so is a Telnet or RFC 2217 port,
    // which would take the data's 0FFh bytes for commands. The line fails at once, naming the
    // setting to use. Up to two bytes that may begin one wait for the next. False when it failed.
    bool take_raw_opening(const std::uint8_t* bytes, std::size_t n) {
        if (!raw_opening_) {
            data_.assign(bytes, bytes + n);
            return true;
        }
        opening_.insert(opening_.end(), bytes, bytes + n);
        const auto is_verb = [](std::uint8_t b) {
            return b == t::WILL || b == t::WONT || b == t::DO || b == t::DONT || b == t::SB;
        };
        const bool may_be_telnet = opening_[0] == t::IAC && (opening_.size() < 2 || is_verb(opening_[1]));
        if (may_be_telnet && opening_.size() < 3) return true;
        if (may_be_telnet) {
            mark_gone(name_ +
                      ": the server opened with Telnet negotiation: it is a Telnet or RFC 2217 port " +
                      "(write rfc2217://" + name_.substr(std::string_view("tcp://").size()) + ")");
            return false;
        }
        raw_opening_ = false;
        data_.swap(opening_);
        opening_.clear();
        return true;
    }

    // Reads what came, as much as the receiver can take; false once the connection has gone.
    bool read_input() {
        const std::size_t most = std::clamp<std::size_t>(room_, 1, sizeof read_buf_);
        const std::optional<ssize_t> got =
            read_unless_held([&] { return recv(fd_.get(), read_buf_, most, 0); });
        if (!got) return true;
        const ssize_t n = *got;
        if (n > 0) {
            received_any_ = true;
            data_.clear();
            if (telnet_)
                decode(read_buf_, static_cast<std::size_t>(n));
            else if (!take_raw_opening(read_buf_, static_cast<std::size_t>(n)))
                return false;
            if (!data_.empty()) {
                note_words(data_);
                room_ = receive_(data_.data(), data_.size());
                line_input_wakeup().raise();
            }
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // Closed before it sent a byte: a server that serves another client.
        if ((n == 0 || errno == ECONNRESET) && !received_any_) note_line_busy(true);
        mark_gone(gone_text(name_, end_cause("recv", n == 0 ? 0 : errno)));
        return false;
    }

    void receive_loop() override {
        receiver_ = std::this_thread::get_id();
        room_ = receive_(nullptr, 0);
        while (!stopping_ && !gone_) {
            const short events = poll_events();
            // Held after the connection has ended: only a wake-up (RTS on, stop) can change anything.
            pollfd p[2] = {{events == 0 && ended_ ? -1 : fd_.get(), events, 0}, {wake_read(), POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                mark_gone(gone_text(name_, std::string("poll: ") + std::strerror(errno)));
                return;
            }
            if (p[1].revents) {
                drain_wake();
                continue;
            }
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (events == 0) {
                    // Held, and the connection ended: what it still holds is read when RTS comes on.
                    ended_ = true;
                    continue;
                }
                if (!read_input()) return;
            }
        }
    }

    const std::string name_;
    const bool telnet_;
    const bool paced_;  // unpaced, nothing is counted out by the clock: the queue is always empty
    const OwnedFd fd_;

    // The sending side's (the driver's main flow).
    TxWindow window_;
    LinePace pace_;
    std::vector<std::uint8_t> kept_;
    std::vector<std::uint8_t> wire_;
    bool gathering_ = false;
    std::mutex control_mutex_;
    int dtr_ = -1;  // what SET-CONTROL last set: -1 nothing yet
    int rts_ = -1;
    int stuck_ms_ = stuck_ms;

    std::mutex send_mutex_;

    // The server's own words (note_words), from the receive thread (and the opening) to whichever
    // thread finds the connection closed.
    std::atomic<bool> data_sent_{false};  // the program has sent the unit a byte
    std::mutex words_mutex_;
    std::vector<std::uint8_t> words_;
    bool words_over_ = false;  // something came after the program's first data

    // Telnet: the negotiation (at the opening, then the receive thread's) and what came of it.
    t::Decoder decoder_;
    OptionSide us_[256];    // this end's side of each option
    OptionSide them_[256];  // the server's
    std::atomic<bool> our_binary_{false};
    std::atomic<bool> com_port_{false};
    // The SET-CONTROL values sent and not answered yet, oldest first (the sending side's, under
    // asked_mutex_ with the receive thread's answers).
    static constexpr std::size_t kMostAsked = 16;
    std::mutex asked_mutex_;
    std::vector<std::uint8_t> asked_controls_;
    bool control_answered_ = false;    // a SET-CONTROL was answered with the value asked for
    bool control_miscarried_ = false;  // one was answered with another value
    bool modem_reported_ = false;
    std::uint8_t modem_state_ = 0;
    std::vector<t::Command> commands_;
    std::vector<std::uint8_t> data_;

    // CTS, from the receive thread to the sending side.
    std::mutex cts_mutex_;
    std::condition_variable cts_changed_;
    std::atomic<bool> cts_on_{true};
    std::atomic<std::int64_t> cts_since_ns_{0};

    bool received_any_ = false;  // the receive thread's: a byte has come from the server
    bool ended_ = false;         // the receive thread's: the socket reported its end while reading was held
    std::atomic<std::thread::id> receiver_{};
    bool raw_opening_ = true;            // the receive thread's: a raw line's first bytes not yet taken
    std::vector<std::uint8_t> opening_;  // ... and those of them that wait for the next
    std::size_t room_ = read_chunk;
    std::uint8_t read_buf_[read_chunk]{};
};

// getaddrinfo on a thread of its own, so that a name server that does not answer cannot hold the
// open beyond its deadline; the thread is left to end by itself then.
struct Lookup {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    int status = 0;
    int system_error = 0;  // errno of EAI_SYSTEM, from the looking thread
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result) freeaddrinfo(result);
    }
};

// The addresses of host:port, or nullptr with *error set.
std::shared_ptr<Lookup> resolve(const std::string& name, const NetAddress& a, std::int64_t deadline_ns,
                                std::string* error) {
    auto lookup = std::make_shared<Lookup>();
    // An address needs no name server: it is read at once, without a thread.
    addrinfo numeric{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_socktype = SOCK_STREAM;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(a.host.c_str(), a.port.c_str(), &numeric, &lookup->result) == 0) return lookup;
    lookup->result = nullptr;
    signal_quiet_thread([lookup, host = a.host, port = a.port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        addrinfo* result = nullptr;
        const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
        const int system_error = errno;
        std::lock_guard<std::mutex> lock(lookup->m);
        lookup->system_error = system_error;
        lookup->status = status;
        lookup->result = result;
        lookup->done = true;
        lookup->done_cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->m);
    const bool done = lookup->done_cv.wait_for(lock, std::chrono::nanoseconds(deadline_ns - pace_now_ns()),
                                               [&] { return lookup->done; });
    if (!done) {
        *error = name + ": cannot resolve " + a.host + ": no answer within 5 s";
        return nullptr;
    }
    if (lookup->status != 0) {
        *error = name + ": cannot resolve " + a.host + ": " +
                 (lookup->status == EAI_SYSTEM ? std::strerror(lookup->system_error)
                                               : gai_strerror(lookup->status));
        return nullptr;
    }
    return lookup;
}

// "127.0.0.1:4000", "[::1]:4000".
std::string address_text(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
        return std::string("[").append(text) + "]:" + std::to_string(port);
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
    return std::string(text) + ":" + std::to_string(port);
}

// A connected, non-blocking socket with TCP_NODELAY to one of the addresses, tried in turn until
// the deadline; empty with *error naming the last address tried and its cause.
OwnedFd connect_to(const std::string& name, const addrinfo* addresses, std::int64_t deadline_ns,
                   std::string* error) {
    *error = name + ": cannot connect: no address";
    for (const addrinfo* ai = addresses; ai != nullptr; ai = ai->ai_next) {
        const std::string where = name + ": cannot connect to " + address_text(ai->ai_addr) + ": ";
        OwnedFd fd(socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            *error = where + "socket: " + std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS || err == EINTR) {
                if (poll_one(fd.get(), POLLOUT, deadline_ns - pace_now_ns()) == 0) {
                    *error = where + "no answer within 5 s";
                    return OwnedFd();
                }
                socklen_t len = sizeof err;
                if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err != 0) {
            *error = where + std::strerror(err);
            if (pace_now_ns() >= deadline_ns) return OwnedFd();
            continue;
        }
        const int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    return OwnedFd();
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string server_words(const std::uint8_t* bytes, std::size_t n) {
    // The last line that holds something printable.
    std::size_t end = n;
    for (;;) {
        while (end > 0 && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n' || bytes[end - 1] == ' ')) --end;
        if (end == 0) return std::string();
        std::size_t begin = end;
        while (begin > 0 && bytes[begin - 1] != '\r' && bytes[begin - 1] != '\n') --begin;
        const bool printable =
            std::any_of(bytes + begin, bytes + end, [](std::uint8_t b) { return b > ' ' && b < 0x7F; });
        if (!printable) {
            end = begin;
            continue;
        }
        while (begin < end && bytes[begin] == ' ') ++begin;
        std::string text;
        for (std::size_t i = begin; i < end; ++i) {
            if (text.size() >= server_words_most) return text + "...";
            if (bytes[i] >= ' ' && bytes[i] < 0x7F) {
                text += static_cast<char>(bytes[i]);
            } else {
                static constexpr char hex[] = "0123456789ABCDEF";
                text += '<';
                text += hex[bytes[i] >> 4];
                text += hex[bytes[i] & 0x0F];
                text += '>';
            }
        }
        return text;
    }
}

bool names_network_line(const std::string& value) {
    return value.rfind("tcp://", 0) == 0 || value.rfind("rfc2217://", 0) == 0;
}

bool parse_net_address(const std::string& value, NetAddress* address, std::string* error) {
    const bool raw = value.rfind("tcp://", 0) == 0;
    const std::string scheme = raw ? "tcp://" : "rfc2217://";
    const std::string rest = value.substr(scheme.size());
    const std::string form = " (write " + scheme + "HOST:PORT)";
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = value + ": an IPv6 address in brackets has no closing ]" + form;
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':') {
            *error = value + ": only :PORT may follow the ]" + form;
            return false;
        }
        port = close + 1 < rest.size() ? rest.substr(close + 2) : "";
        if (close + 1 >= rest.size()) {
            *error = value + ": no port given" + form;
            return false;
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *error = value + ": no port given" + form;
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            *error = value + ": an IPv6 address is written in brackets (write " + scheme + "[ADDRESS]:PORT)";
            return false;
        }
    }
    if (host.empty()) {
        *error = value + ": no host given" + form;
        return false;
    }
    if (!all_digits(port) || port.size() > 5 || std::stoul(port) < 1 || std::stoul(port) > 65535) {
        *error = value + ": the port must be a number from 1 to 65535" + form;
        return false;
    }
    address->protocol = raw ? NetProtocol::raw : NetProtocol::rfc2217;
    address->host = host;
    address->port = port;
    return true;
}

std::unique_ptr<Line> open_net_line(const std::string& value, std::string* error, bool paced) {
    NetAddress address;
    note_line_busy(false);
    if (!parse_net_address(value, &address, error)) return nullptr;
    const std::int64_t deadline = pace_now_ns() + ms_to_ns(net_open_limit_ms);
    const std::shared_ptr<Lookup> lookup = resolve(value, address, deadline, error);
    if (!lookup) return nullptr;
    OwnedFd fd = connect_to(value, lookup->result, deadline, error);
    if (!fd) return nullptr;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = value + ": cannot start reception: pipe2: " + std::strerror(errno);
        return nullptr;
    }
    auto line = std::make_unique<NetLine>(value, address.protocol, paced, std::move(fd), OwnedFd(wake[0]),
                                          OwnedFd(wake[1]));
    if (address.protocol == NetProtocol::rfc2217 && !line->negotiate(deadline)) {
        *error = line->last_error();
        return nullptr;
    }
    return line;
}

}  // namespace host
