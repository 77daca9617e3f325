// A unit whose output is a fuzz input, on a serial line for the IBM PC driver.
//
// The input is cut at every byte FFh into pieces. The unit sends the next piece when a request line
// (or the cancel byte) has gone out, and when the driver has waited 50 ms with nothing to read (a
// reply cut in two, or late): install_unit_line sets both up, and has the operator press ESC when a
// key is looked for while nothing is waiting from the unit, and at every 64th look in any case, so
// that the long requests' wait without limit and the pause for a key end too. Once every piece has been sent
// the unit has gone: the line says so, every send fails and every wait ends at once. Header only; the doubles
// must outlive the driver's use of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "host/clock.h"
#include "ibm/int14.h"
#include "line/line.h"
#include "mx40c/results.h"
#include "support/host_doubles.h"

namespace fuzz {

class UnitLine final : public host::Line {
  public:
    explicit UnitLine(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}

    bool set_rate(std::uint32_t) override { return true; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    bool cts() override { return true; }
    bool tx_ready() override { return true; }
    bool write_byte(std::uint8_t byte) override {
        if (pieces_.empty()) return false;
        if (byte == '\n' || byte == escape_byte) send_next();
        return true;
    }
    void start(Receiver receive) override { receive_ = std::move(receive); }
    void stop() override {}
    bool gone() const override { return pieces_.empty(); }
    std::string last_error() const override { return "fuzz: the unit has gone"; }

    void send_next() {
        if (pieces_.empty()) return;
        sent_at_ = host::now_ms();
        const std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        for (unsigned char c : piece) receive_(c);
    }
    std::uint64_t sent_at() const { return sent_at_; }

  private:
    std::deque<std::string> pieces_;
    Receiver receive_;
    std::uint64_t sent_at_ = 0;
};

inline std::deque<std::string> pieces_of(const std::uint8_t* data, std::size_t size) {
    std::deque<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

// Opens the driver (int14_reset first) on a unit that sends the pieces of `data`; false when the
// driver refuses the line.
inline bool install_unit_line(testing_host::HostDoubles& host, const std::uint8_t* data, std::size_t size) {
    int14_reset();
    auto line = std::make_unique<UnitLine>(pieces_of(data, size));
    UnitLine* unit = line.get();
    host.clock.on_sleep([unit](std::uint64_t now) {
        if (rs_len() == 0 && now - unit->sent_at() >= 50) unit->send_next();
    });
    host.keyboard.on_empty([&host, looks = 0]() mutable {
        if (rs_len() == 0 || ++looks % 64 == 0) host.keyboard.push(escape_byte);
    });
    return rs_attach_line(std::move(line));
}

}  // namespace fuzz
