// A serial line with a scripted peer, for the driver and link tests.
//
// The test keeps the Peer while the driver owns the line. Received bytes are handed to the driver's
// receive routine on the test's own thread (deliver), so every test is deterministic. When the driver
// has sent a whole request line (ending in LF), the peer answers with the next scripted reply.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "line/line.h"

namespace fake {

struct Peer {
    // What the line reports.
    bool cts = true;
    bool tx_ready = true;
    bool write_ok = true;
    bool rate_ok = true;
    int fail_after = -1;   // write_byte fails once this many bytes have been sent
    std::size_t room = 1;  // bytes the transmitter takes at once while tx_ready
    bool gone = false;     // the line has gone for good: gone() says so and every send fails
    // Delivered (once) while the driver asks whether the line has gone: the last bytes of a peer,
    // received just before the end.
    std::string last_bytes;
    std::string error = "fake: the rate cannot be set";  // what last_error() says
    // What the driver did.
    std::uint32_t rate = 0;
    bool dtr = false;
    bool rts = false;
    std::vector<bool> dtr_log;  // every DTR write, in order
    std::vector<bool> rts_log;  // every RTS write, in order
    int cts_tests = 0;
    std::string sent;                   // every byte written
    std::vector<std::size_t> writes;    // how many bytes each write handed over
    bool gathering = false;             // set_gathering's word: bytes are then held until flush()
    std::string held;                   // bytes written while gathering, not yet flushed
    std::vector<std::size_t> kept;      // how many bytes each write handed over while gathering
    std::vector<std::string> requests;  // each line sent, line end included
    bool started = false;
    bool stopped = false;
    // Replies to the requests, in order; when none is left the peer stays mute.
    std::deque<std::string> replies;
    host::Line::Receiver receive;

    void deliver(const std::string& bytes) {
        for (unsigned char c : bytes) receive(c);
    }
};

class Line final : public host::Line {
  public:
    explicit Line(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}

    bool set_rate(std::uint32_t bps) override {
        if (!peer_->rate_ok) return false;
        peer_->rate = bps;
        return true;
    }
    void set_dtr(bool on) override {
        peer_->dtr = on;
        peer_->dtr_log.push_back(on);
    }
    void set_rts(bool on) override {
        peer_->rts = on;
        peer_->rts_log.push_back(on);
    }
    bool cts() override {
        ++peer_->cts_tests;
        return peer_->cts;
    }
    bool tx_ready() override { return peer_->tx_ready; }
    std::size_t tx_room() override { return peer_->tx_ready ? peer_->room : 0; }
    bool write_byte(std::uint8_t byte) override { return write_bytes(&byte, 1); }
    bool write_bytes(const std::uint8_t* data, std::size_t n) override {
        if (peer_->gathering) {
            peer_->held.append(reinterpret_cast<const char*>(data), n);
            peer_->kept.push_back(n);
            return !peer_->gone;
        }
        peer_->writes.push_back(n);
        for (std::size_t i = 0; i < n; ++i)
            if (!put(data[i])) return false;
        return true;
    }
    void set_gathering(bool on) override {
        if (!on) flush();
        peer_->gathering = on;
    }
    bool flush() override {
        if (peer_->held.empty()) return true;
        const std::string held = std::exchange(peer_->held, "");
        peer_->writes.push_back(held.size());
        for (unsigned char c : held)
            if (!put(c)) return false;
        return true;
    }
    void start(Receiver receive) override {
        peer_->receive = std::move(receive);
        peer_->started = true;
    }
    void stop() override { peer_->stopped = true; }
    bool gone() const override {
        if (!peer_->last_bytes.empty()) peer_->deliver(std::exchange(peer_->last_bytes, ""));
        return peer_->gone;
    }
    std::string last_error() const override { return peer_->error; }

  private:
    bool put(std::uint8_t byte) {
        if (peer_->gone || !peer_->write_ok || static_cast<int>(peer_->sent.size()) == peer_->fail_after)
            return false;
        peer_->sent += static_cast<char>(byte);
        line_ += static_cast<char>(byte);
        if (byte == '\n') {
            peer_->requests.push_back(line_);
            line_.clear();
            if (!peer_->replies.empty()) {
                std::string reply = peer_->replies.front();
                peer_->replies.pop_front();
                peer_->deliver(reply);
            }
        }
        return true;
    }

    std::shared_ptr<Peer> peer_;
    std::string line_;
};

// A fresh peer and its line, ready for rs_attach_line.
inline std::pair<std::shared_ptr<Peer>, std::unique_ptr<host::Line>> make_line() {
    auto peer = std::make_shared<Peer>();
    return {peer, std::make_unique<Line>(peer)};
}

}  // namespace fake
