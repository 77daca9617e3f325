// A networked serial server for tests, on a loopback port of its own: one client at a time, raw or
// speaking Telnet with the Com Port Control option, and as awkward as a test asks: a server that
// never acknowledges SET-CONTROL or never reports its modem state (as ser2net in front of a pty), one
// that does not answer Telnet at all (a raw port named rfc2217://), one that closes or resets the
// connection in the middle of a stream. It records what the client sent: the data (undone from
// Telnet), every COM-PORT-OPTION request, and how the bytes came in reads. It can also stand in front
// of a serial line (the unit's pty), a relay as ser2net is; a client that goes leaves the unit as it
// is, and the next one may connect.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/line_speed.h"
#include "line/rfc2217.h"

namespace testing_host {

class FakeSerialServer {
  public:
    struct Behaviour {
        bool telnet = true;             // speaks Telnet; false: a raw TCP port
        bool answers_telnet = true;     // false: reads Telnet and answers nothing, as a raw port would
        bool acks_control = true;       // answers SET-CONTROL
        int control_answer = -1;        // answers it with this value instead of the one asked (-1: none)
        bool reports_modem = true;      // sends NOTIFY-MODEMSTATE when the mask is set and CTS changes
        bool cts = true;                // CTS at the start
        bool refuses_binary = false;    // DONT/WONT BINARY
        bool refuses_com_port = false;  // DONT COM-PORT-OPTION
    };

    // Listens on 127.0.0.1 at a free port. False when it cannot.
    bool start() { return start(Behaviour{}); }
    bool start(Behaviour behaviour) {
        behaviour_ = behaviour;
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_fd_ < 0) return false;
        const int on = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        socklen_t len = sizeof a;
        if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
        port_ = ntohs(a.sin_port);
        if (listen(listen_fd_, 4) != 0) return false;
        serve_in_background();
        return true;
    }
    // start() without the serving thread, for a test that forks first (a process with threads
    // should not fork): clients queue until serve_in_background().
    bool listen_only(Behaviour behaviour) {
        no_thread_yet_ = true;
        return start(behaviour);
    }
    void serve_in_background() {
        if (std::exchange(no_thread_yet_, false)) return;
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeSerialServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (client_fd_ >= 0) ::close(client_fd_.load());
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }

    int port() const { return port_; }
    std::string url() const {
        return std::string(behaviour_.telnet ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
    }

    // Waits (up to 10 s) until the client's data holds at least `n` bytes; what it holds then.
    std::string wait_data(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return data_.size() >= n; });
        return data_;
    }
    std::string data() {
        std::lock_guard<std::mutex> lock(m_);
        return data_;
    }
    // Every chunk of data as one read of the server's brought it.
    std::vector<std::string> data_reads() {
        std::lock_guard<std::mutex> lock(m_);
        return data_reads_;
    }
    // The raw bytes the client sent, Telnet and all.
    std::string wire() {
        std::lock_guard<std::mutex> lock(m_);
        return wire_;
    }
    // The client's COM-PORT-OPTION requests, in order, as code and value bytes.
    std::vector<std::vector<std::uint8_t>> requests() {
        std::lock_guard<std::mutex> lock(m_);
        return requests_;
    }
    // Waits (up to 10 s) until `n` requests have come.
    std::vector<std::vector<std::uint8_t>> wait_requests(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
        return requests_;
    }
    // True once a client has connected, waited for up to 10 s.
    bool wait_client() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_; });
    }
    // True once the client has closed its end, waited for up to 10 s.
    bool wait_client_closed() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return client_closed_; });
    }

    // Sends data to the client (IACs doubled when speaking Telnet).
    bool send_data(const std::string& bytes) {
        std::vector<std::uint8_t> wire;
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (behaviour_.telnet)
            host::rfc2217::append_data(wire, p, bytes.size());
        else
            wire.assign(p, p + bytes.size());
        return send_wire(wire);
    }
    bool send_wire(const std::vector<std::uint8_t>& wire) {
        std::lock_guard<std::mutex> lock(send_m_);
        if (client_fd_ < 0) return false;
        return ::send(client_fd_, wire.data(), wire.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(wire.size());
    }
    // The unit's CTS changes: reported when the server reports its modem state.
    void set_cts(bool on) {
        {
            std::lock_guard<std::mutex> lock(m_);
            behaviour_.cts = on;
        }
        if (behaviour_.reports_modem) report_modem();
    }
    // The server ends the connection: closed, or reset (RST) with `reset`.
    void end_client(bool reset = false) {
        std::lock_guard<std::mutex> lock(send_m_);
        if (client_fd_ < 0) return;
        ended_ = true;
        if (reset)
            reset_wanted_ = true;  // the serving thread closes it, so that it never reads a reused number
        else
            ::shutdown(client_fd_, SHUT_RDWR);
    }
    // Joins the clients to the serial line `fd` (the unit's pty, raw): what a client sends is written
    // there, what comes from there is sent to the client, and a rate the client sets is set on it.
    // Before start().
    void relay_to(int fd) { relay_fd_ = fd; }
    // How many clients have connected and gone, waited for (up to 10 s) until `n` have gone.
    bool wait_closed(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ >= n; });
    }
    // Stops reading the client (its sends then pile up in the socket buffers).
    void hold_reading(bool held) { reading_held_ = held; }

  private:
    void serve() {
        while (!stopping_) {
            int client = client_fd_.load();
            if (client >= 0 && reset_wanted_.exchange(false)) {
                const linger l{1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                drop_client();
                continue;
            }
            if (client >= 0 && reading_held_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd p[2] = {{client >= 0 ? client : listen_fd_, POLLIN, 0},
                           {client >= 0 && !ended_ ? relay_fd_ : -1, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            if (client < 0) {
                accept_client();
                continue;
            }
            if (p[1].revents & POLLIN) {
                char buf[4096];
                const ssize_t n = ::read(relay_fd_, buf, sizeof buf);
                if (n > 0) send_data(std::string(buf, static_cast<std::size_t>(n)));
            }
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                drop_client();
                continue;
            }
            if (!ended_) take(buf, static_cast<std::size_t>(n));
        }
    }

    void accept_client() {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        decoder_ = host::rfc2217::Decoder{};
        ended_ = false;
        {
            std::lock_guard<std::mutex> lock(send_m_);
            client_fd_ = fd;
        }
        std::lock_guard<std::mutex> lock(m_);
        ++clients_;
        connected_ = true;
        cv_.notify_all();
    }

    // The client has gone, or the server ends it: the next one may come.
    void drop_client() {
        {
            std::lock_guard<std::mutex> lock(send_m_);
            ::close(client_fd_.exchange(-1));
        }
        std::lock_guard<std::mutex> lock(m_);
        client_closed_ = true;
        ++closed_;
        cv_.notify_all();
    }

    void take(const std::uint8_t* bytes, std::size_t n) {
        std::vector<std::uint8_t> data;
        std::vector<host::rfc2217::Command> commands;
        if (behaviour_.telnet)
            decoder_.feed(bytes, n, &data, &commands);
        else
            data.assign(bytes, bytes + n);
        for (std::size_t done = 0; relay_fd_ >= 0 && done < data.size();) {
            const ssize_t k = ::write(relay_fd_, data.data() + done, data.size() - done);
            if (k <= 0) break;
            done += static_cast<std::size_t>(k);
        }
        // Answered first, so that a test that has seen a request knows its answer is on the way.
        if (behaviour_.answers_telnet)
            for (const host::rfc2217::Command& c : commands) answer(c);
        {
            std::lock_guard<std::mutex> lock(m_);
            wire_.append(reinterpret_cast<const char*>(bytes), n);
            if (!data.empty()) {
                data_.append(reinterpret_cast<const char*>(data.data()), data.size());
                data_reads_.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
            }
            for (const host::rfc2217::Command& c : commands)
                if (host::rfc2217::is_com_port(c)) requests_.push_back(c.value);
            cv_.notify_all();
        }
    }

    void answer(const host::rfc2217::Command& c) {
        namespace t = host::rfc2217;
        if (c.kind == t::Command::Kind::negotiation) {
            const bool refused = (c.option == t::opt_binary && behaviour_.refuses_binary) ||
                                 (c.option == t::opt_com_port && behaviour_.refuses_com_port) ||
                                 (c.option != t::opt_binary && c.option != t::opt_com_port &&
                                  c.option != t::opt_suppress_go_ahead);
            std::uint8_t reply = 0;
            if (c.verb == t::WILL) reply = refused ? t::DONT : t::DO;
            if (c.verb == t::DO) reply = refused || c.option == t::opt_com_port ? t::WONT : t::WILL;
            if (c.verb == t::WILL && c.option == t::opt_binary && !refused) decoder_.set_peer_binary(true);
            if (reply != 0) send_wire(t::negotiation(reply, c.option));
            return;
        }
        if (!t::is_com_port(c)) return;
        const std::uint8_t command = t::com_port_code(c);
        if (command == t::set_control_code && !behaviour_.acks_control) return;
        if (command == t::set_baudrate_code && relay_fd_ >= 0) set_relay_rate(t::com_port_number(c));
        std::vector<std::uint8_t> value(c.value.begin() + 1, c.value.end());
        if (command == t::set_control_code && behaviour_.control_answer >= 0)
            value.assign(1, static_cast<std::uint8_t>(behaviour_.control_answer));
        send_wire(t::com_port(t::Role::server, command, value.data(), value.size()));
        if (command == t::set_modemstate_mask_code && behaviour_.reports_modem) report_modem();
    }

    void set_relay_rate(std::uint32_t bps) {
        termios tio{};
        const unsigned code = host::speed_code(bps);
        if (code == 0 || tcgetattr(relay_fd_, &tio) != 0) return;
        cfsetispeed(&tio, code);
        cfsetospeed(&tio, code);
        tcsetattr(relay_fd_, TCSANOW, &tio);
    }

    void report_modem() {
        bool cts;
        {
            std::lock_guard<std::mutex> lock(m_);
            cts = behaviour_.cts;
        }
        send_wire(host::rfc2217::notify_modemstate(cts ? host::rfc2217::modem_cts : 0));
    }

    Behaviour behaviour_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    bool no_thread_yet_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reading_held_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> reset_wanted_{false};
    int relay_fd_ = -1;
    host::rfc2217::Decoder decoder_;  // the serving thread's

    std::mutex send_m_;
    std::atomic<int> client_fd_{-1};

    std::mutex m_;
    std::condition_variable cv_;
    bool connected_ = false;
    bool client_closed_ = false;
    int clients_ = 0;
    int closed_ = 0;
    std::string data_;
    std::vector<std::string> data_reads_;
    std::string wire_;
    std::vector<std::vector<std::uint8_t>> requests_;
};

}  // namespace testing_host
