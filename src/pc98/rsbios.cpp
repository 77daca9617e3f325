// The RS-232C BIOS over the machine's serial line: a ring in the program's buffer, filled by the
// line's receive thread under the BIOS's lock.
#include "pc98/rsbios.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "host/clock.h"
#include "host/console.h"
#include "line/line_trace.h"
#include "mx40c/com_line.h"
#include "pc98/machine.h"

namespace {

constexpr std::uint8_t mode_n81_x16 = 0x4E;
constexpr std::uint8_t highest_baud_code = 7;
constexpr std::uint32_t lowest_rate = 75;
// The BIOS holds the line itself (RTS off, whatever the program's command byte says) this close to a
// full ring, and lets it go again once half of the ring is free. The program's own RTS marks (8064
// and 128 in rs_rbyte) come first on any line the program keeps up with; this hold is for a peer
// faster than the program can read (the unpaced built-in unit, a fast pty), which would otherwise
// overrun the ring between two reads and lose bytes. The margin covers what a peer still sends after
// RTS goes off (16 bytes) and a receive chunk of the line.
constexpr unsigned hold_margin = 512;

struct Bios {
    std::mutex lock;  // "interrupts disabled": the receive routine holds it for all its work
    std::uint8_t* ring = nullptr;
    unsigned size = 0;
    unsigned head = 0;  // next byte to take
    // Bytes waiting: changed under the lock, read without it by a count, which a stream asks for
    // after every byte it sends while the receive routine takes the lock for every byte.
    std::atomic<unsigned> held{0};
    unsigned long lost = 0;
    bool receiving = false;    // the command byte's receiver enable
    bool program_rts = false;  // RTS as the command byte last gave it
    bool holding = false;      // RTS held off by the BIOS because the ring is nearly full
    bool transmitting = false;
    unsigned rwait_ms = 0;
    unsigned twait_ms = 0;
    std::string error;
};

// Never destroyed: the machine's port stops its receive thread when the program ends, and that
// thread must find the lock still there whichever goes first.
Bios& bios = *new Bios;

// The sending side's gathering (main flow only): while on, the room one look found is filled here
// byte by byte and handed to the line in one go once it is used up, or before anything else is done
// with the line, so that a stream costs neither a look nor a call of the line per byte.
struct Sending {
    bool gathering = false;
    std::size_t room = 0;  // bytes the last look allowed that have not been kept yet
    std::size_t kept = 0;
    std::uint8_t bytes[4096];
};
Sending sending;

// Hands the line what gathering kept; false when the line refused it.
bool hand_kept(host::Line* line) {
    if (sending.kept == 0) return true;
    const std::size_t n = sending.kept;
    sending.kept = 0;
    return line->write_bytes(sending.bytes, n);
}

// What gathering kept goes out, before anything else is done with the line.
bool send_kept(host::Line* line) {
    const bool handed = hand_kept(line);
    return line->flush() && handed;
}

// One received byte, as the receive interrupt takes it. Under the lock.
void receive_locked(std::uint8_t byte) {
    if (!bios.receiving) return;
    if (bios.held == bios.size) {
        ++bios.lost;  // the newest byte goes; the count and the ring stay right
        return;
    }
    bios.ring[(bios.head + bios.held) % bios.size] = byte;
    ++bios.held;
    if (!bios.holding && bios.held + hold_margin >= bios.size) {
        bios.holding = true;
        if (usart_line() != nullptr) usart_line()->set_rts(false);
    }
}

// The receive interrupt, on the line's thread: a burst at a time, under one hold of the lock. What
// the ring still takes is what the line may hand on next.
std::size_t bios_receive_burst(const std::uint8_t* bytes, std::size_t n) {
    std::lock_guard<std::mutex> hold(bios.lock);
    if (n == 1) receive_locked(bytes[0]);
    if (n <= 1 || !bios.receiving) return bios.size - bios.held;
    // As that many bytes one at a time: what fits, the newest dropped and counted, the hold once the
    // ring is near full.
    const std::size_t fits = std::min<std::size_t>(n, bios.size - bios.held);
    const unsigned tail = (bios.head + bios.held) % bios.size;
    const std::size_t to_end = std::min<std::size_t>(fits, bios.size - tail);
    std::memcpy(bios.ring + tail, bytes, to_end);
    std::memcpy(bios.ring, bytes + to_end, fits - to_end);
    bios.held += static_cast<unsigned>(fits);
    bios.lost += n - fits;
    if (!bios.holding && bios.held + hold_margin >= bios.size) {
        bios.holding = true;
        if (usart_line() != nullptr) usart_line()->set_rts(false);
    }
    return bios.size - bios.held;
}

// After a byte has been taken: the line goes again once half of the ring is free. Under the lock.
void release_hold() {
    if (!bios.holding || bios.held > bios.size / 2) return;
    bios.holding = false;
    if (bios.program_rts && usart_line() != nullptr) usart_line()->set_rts(true);
}

// The oldest byte held; the ring must hold one. Under the lock.
std::uint8_t take_locked() {
    const std::uint8_t byte = bios.ring[bios.head];
    bios.head = (bios.head + 1) % bios.size;
    --bios.held;
    release_hold();
    return byte;
}

bool take(std::uint8_t* byte) {
    std::lock_guard<std::mutex> hold(bios.lock);
    if (bios.held == 0) return false;
    *byte = take_locked();
    return true;
}

bool line_gone() {
    return usart_line() != nullptr && usart_line()->gone();
}

std::uint8_t report_gone() {
    host::err_write(usart_name().error_text(usart_line()->last_error()) + "\n");
    return rsbios_line_gone;
}

// The count for a rate at the timer's clock, as the BIOS programs it for a baud code.
bool set_rate_of_code(std::uint8_t code) {
    const std::uint32_t base = (port_in(port_system_b) & port_b_clock_8mhz) != 0 ? 124800 : 153600;
    const std::uint32_t count = base / (lowest_rate << code);
    return port_out(port_timer_control, timer_counter2_mode3) &&
           port_out(port_timer_counter2, static_cast<std::uint8_t>(count & 0xFF)) &&
           port_out(port_timer_counter2, static_cast<std::uint8_t>(count >> 8));
}

}  // namespace

std::uint8_t rsbios_init(const RsBiosSetup& setup) {
    if (setup.mode != mode_n81_x16 || setup.baud_code > highest_baud_code || setup.buffer == nullptr ||
        setup.size == 0) {
        bios.error = "the RS-232C BIOS takes only 8 data bits, no parity, 1 stop bit at x16 into a buffer";
        return rsbios_bad_mode;
    }
    if (!usart_open()) {
        bios.error = machine_error();
        return rsbios_no_port;
    }
    host::Line* line = usart_line();
    send_kept(line);
    sending = Sending{};
    line->stop();
    {
        std::lock_guard<std::mutex> hold(bios.lock);
        bios.ring = setup.buffer;
        bios.size = setup.size;
        bios.head = 0;
        bios.held = 0;
        bios.lost = 0;
        bios.holding = false;
    }
    bios.rwait_ms = setup.rwait * rsbios_wait_unit_ms;
    bios.twait_ms = setup.twait * rsbios_wait_unit_ms;
    if (!set_rate_of_code(setup.baud_code)) {
        bios.error = machine_error();
        return rsbios_no_port;
    }
    rsbios_command(setup.command);
    line->start_bursts(bios_receive_burst);
    bios.error.clear();
    return rsbios_ok;
}

std::uint8_t rsbios_count(unsigned* count) {
    *count = bios.held.load();
    return rsbios_ok;
}

std::uint8_t rsbios_send(std::uint8_t byte) {
    host::Line* line = usart_line();
    if (line == nullptr) return rsbios_no_port;
    if (!bios.transmitting) return rsbios_tx_disabled;
    const auto failed = [line] { return line_gone() ? report_gone() : rsbios_timed_out; };
    if (sending.room == 0) {
        if (!hand_kept(line)) return failed();
        // One wait of the transmit wait's length, which ends when the transmitter and CTS are
        // ready; a stream finds them ready nearly always.
        if (!(line->tx_ready() && line->cts())) {
            if (line_gone()) return report_gone();
            // A time that ran out while the program was stopped gets its catch-up
            // (host::Deadline): the wait looks again, and is judged on the room there is.
            host::Deadline deadline(bios.twait_ms);
            bool room = false;
            for (unsigned left; !room && (left = deadline.left()) > 0;) room = line->wait_for_room(left);
            if (!room) {
                host::trace_note("time-out: no room to send in " + std::to_string(bios.twait_ms) + " ms");
                if (!line_gone() && !line->cts())
                    host::err_write(cts_held_off_text(usart_name()) + "\n");
                else if (!line_gone() && line->unpaced_pty())
                    host::err_write(pty_outpaced_text(usart_name(), bios.twait_ms) + "\n");
                return failed();
            }
        }
        if (!sending.gathering) return line->write_byte(byte) ? rsbios_ok : failed();
        sending.room = std::clamp<std::size_t>(line->tx_room(), 1, sizeof sending.bytes);
    }
    sending.bytes[sending.kept++] = byte;
    if (--sending.room == 0 && !hand_kept(line)) return failed();
    return rsbios_ok;
}

std::uint8_t rsbios_receive(std::uint8_t* byte) {
    if (usart_line() == nullptr) return rsbios_no_port;
    send_kept(usart_line());  // what a gathered send kept back goes before the wait for an answer
    // The wait begins at the first look that finds nothing, so that a stream, whose bytes are
    // nearly always there already, does not read the clock for each. The ring is looked at once
    // more after the time is up, and a time that ran out while the program was stopped gets its
    // catch-up (host::Deadline), so that bytes that came meanwhile are taken.
    std::optional<host::Deadline> deadline;
    for (;;) {
        // The line is looked at before the ring, so that what it received before it went is taken.
        const bool gone = line_gone();
        if (take(byte)) return rsbios_ok;
        if (gone) return report_gone();
        if (!deadline) deadline.emplace(bios.rwait_ms);
        const unsigned left = deadline->left();
        if (left == 0) {
            host::trace_note("time-out: no byte received in " + std::to_string(bios.rwait_ms) + " ms");
            return rsbios_timed_out;
        }
        // One wait that ends the moment the line hands on a byte or goes; silence still lasts the
        // whole receive wait.
        host::wait_ms(left, host::line_input_wakeup(), [] {
            unsigned count = 0;
            rsbios_count(&count);
            return count > 0 || line_gone();
        });
    }
}

std::uint8_t rsbios_take(std::uint8_t* bytes, unsigned most, unsigned* taken, int stop) {
    *taken = 0;
    if (usart_line() == nullptr) return rsbios_no_port;
    send_kept(usart_line());  // as a receive does
    std::lock_guard<std::mutex> hold(bios.lock);
    if (most == 0 || bios.held == 0) return rsbios_ok;
    // As that many takes one at a time, in at most two copies out of the ring.
    std::size_t n = std::min<std::size_t>(most, bios.held);
    const std::size_t to_end = std::min<std::size_t>(n, bios.size - bios.head);
    if (stop >= 0) {
        const auto at = [&](const std::uint8_t* from, std::size_t len) {
            return static_cast<const std::uint8_t*>(std::memchr(from, stop, len));
        };
        if (const std::uint8_t* p = at(bios.ring + bios.head, to_end))
            n = static_cast<std::size_t>(p - (bios.ring + bios.head)) + 1;
        else if (const std::uint8_t* q = at(bios.ring, n - to_end))
            n = to_end + static_cast<std::size_t>(q - bios.ring) + 1;
    }
    const std::size_t first = std::min(n, to_end);
    std::memcpy(bytes, bios.ring + bios.head, first);
    std::memcpy(bytes + first, bios.ring, n - first);
    bios.head = static_cast<unsigned>((bios.head + n) % bios.size);
    bios.held -= static_cast<unsigned>(n);
    release_hold();
    *taken = static_cast<unsigned>(n);
    return rsbios_ok;
}

std::uint8_t rsbios_gather(bool on) {
    host::Line* line = usart_line();
    if (line == nullptr) return rsbios_no_port;
    const bool sent = send_kept(line);
    line->set_gathering(on);
    sending.gathering = on;
    sending.room = 0;
    if (sent) return rsbios_ok;
    return line_gone() ? report_gone() : rsbios_timed_out;
}

std::uint8_t rsbios_command(std::uint8_t command) {
    host::Line* line = usart_line();
    if (line == nullptr) return rsbios_no_port;
    send_kept(line);
    sending.room = 0;
    std::lock_guard<std::mutex> hold(bios.lock);
    bios.receiving = (command & rs_cmd_rxe) != 0;
    bios.transmitting = (command & rs_cmd_txen) != 0;
    bios.program_rts = (command & rs_cmd_rts) != 0;
    line->set_dtr((command & rs_cmd_dtr) != 0);
    line->set_rts(bios.program_rts && !bios.holding);
    return rsbios_ok;
}

unsigned long rsbios_lost() {
    std::lock_guard<std::mutex> hold(bios.lock);
    return bios.lost;
}

const std::string& rsbios_error() {
    return bios.error;
}

void rsbios_end() {
    if (usart_line() != nullptr) hand_kept(usart_line());  // the line sends what it holds as it closes
    sending = Sending{};
    usart_close();
    std::lock_guard<std::mutex> hold(bios.lock);
    bios.ring = nullptr;
    bios.size = 0;
    bios.head = 0;
    bios.held = 0;
    bios.receiving = false;
    bios.transmitting = false;
    bios.holding = false;
}
