// The IBM PC serial driver over a host serial line.
//
// The UART's registers become calls on the line: the modem control register is Cmddata written out as
// DTR and RTS, the CTS bit of the modem status register is Line::cts, "transmit holding register empty"
// is Line::tx_ready. The receive interrupt is rs_receive on the line's receive thread; the main line
// disables "interrupts" by taking Rs_intlock, which rs_receive holds for all of its work.
#include "ibm/int14.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "host/clock.h"
#include "host/console.h"
#include "line/line_trace.h"
#include "mx40c/com_line.h"

std::int16_t Rs_port = 0;
std::uint8_t Cmddata = 0;
std::uint8_t Rbuf[4096] = {};
std::uint16_t R_wp = 0;
std::uint16_t R_rp = 0;
std::uint16_t Rlen = 0;
std::uint8_t Rsts = 1;
const std::uint16_t Timeout = 0x7FFF;
std::uint8_t MaskRsInt = 0;
std::uint8_t RsInt = 0;
std::uint32_t Rlost = 0;

namespace {

constexpr std::uint16_t ring_mask = 0xFFF;
constexpr std::uint16_t ring_most = 4095;   // positions equal means empty, so one slot stays free
constexpr std::uint16_t rts_off_at = 3840;  // leaves 256 bytes of room for what the peer still sends
constexpr std::uint16_t rts_on_at = 16;

constexpr std::uint8_t mcr_dtr = 0x01;
constexpr std::uint8_t mcr_rts = 0x02;
constexpr std::uint8_t mcr_out2 = 0x08;

std::mutex Rs_intlock;  // "interrupts disabled"
// Rlen as last changed under the lock, so that the count can be read without taking it: a stream
// asks for it after every byte it sends, and the receive thread takes the lock for every byte.
std::atomic<std::uint16_t> Rlen_seen{0};
std::unique_ptr<host::Line> Rs_line;  // the open line; set and cleared only while reception is stopped
std::string Rs_open_error;
ComName Rs_name;  // what named the open line (MXC_COM1 and its value), for its errors
// While gathering, the room one look found is filled here byte by byte and handed to the line in one
// go once it is used up, or before anything else is done with the line: a stream then costs neither
// a look nor a call of the line per byte. Main flow only; any other send and every change of
// gathering start afresh.
bool Rs_gathering = false;
std::size_t Rs_stream_room = 0;
std::uint8_t Rs_window[4096];
std::size_t Rs_window_len = 0;

// Writes the modem control register: Cmddata := (Cmddata AND NOT bitdat) OR cmd, then DTR and RTS out
// to the line. Called with Rs_intlock held.
void rs_cmdplus(std::uint8_t bitdat, std::uint8_t cmd) {
    Cmddata = static_cast<std::uint8_t>((Cmddata & ~bitdat) | cmd);
    if (Rs_line) {
        Rs_line->set_dtr((Cmddata & mcr_dtr) != 0);
        Rs_line->set_rts((Cmddata & mcr_rts) != 0);
    }
}

// rs_rts with Rs_intlock held.
void rs_rts_locked(int onoff) {
    if (onoff != 0) {
        rs_cmdplus(mcr_dtr | mcr_rts | mcr_out2, mcr_dtr | mcr_rts | mcr_out2);
        Rsts = 1;
    } else {
        rs_cmdplus(mcr_rts | mcr_out2, mcr_out2);
        Rsts = 0;
    }
}

// How many bytes the transmitter takes now; 0 while it is full.
std::size_t rs_txroom() {
    return Rs_line ? Rs_line->tx_room() : 0;
}

bool rs_line_gone() {
    return Rs_line && Rs_line->gone();
}

// The wait of a send for CTS and the transmitter: up to Timeout + 1 looks, CTS first, each one that
// finds no room followed by a 1-ms pause, as one wait of the line's (host::Line::wait_for_room) that
// ends when room comes. The room found (bytes that may go now, each as if CTS and the transmitter
// had been looked at for it), or 0 when the looks ran out. A CTS that never comes and a transmitter
// that never empties both fail after the same 32.8 s.
std::size_t rs_wait_room() {
    if (!Rs_line) {
        host::delay_ms(Timeout + 1);
        return 0;
    }
    // The room a wait found may be gone again by the next look (the unit dropped CTS meanwhile):
    // the wait goes on for what is left of it. A time that ran out while the program was stopped gets its
    // catch-up (host::Deadline): the wait looks again, and is judged on the room there is.
    host::Deadline deadline(Timeout + 1u);
    for (;;) {
        const unsigned left = deadline.left();
        const bool found = left > 0 && Rs_line->wait_for_room(left);
        if (!found && deadline.left() > 0) continue;  // the catch-up after a stop
        if (!found) {
            host::trace_note("time-out: no room to send in " + std::to_string(Timeout + 1u) + " ms");
            if (!Rs_line->gone() && !Rs_line->cts())
                host::err_write(cts_held_off_text(Rs_name) + "\n");
            return 0;
        }
        if (const std::size_t room = rs_txroom()) return room;
        if (rs_line_gone()) return 0;
    }
}

// A line that has gone for good (a pulled adapter, a peer that hung up) fails the operation. Its
// result code cannot tell that from a silent unit, so the cause is shown here, one line on standard
// error before the caller's message.
void rs_report_gone() {
    host::err_write(Rs_name.error_text(Rs_line->last_error()) + "\n");
}

// A send the line refused: a line that has gone says why, once.
int rs_send_failed() {
    if (rs_line_gone()) rs_report_gone();
    return 0;
}

// Hands the line what the window holds; false when the line refused it.
bool rs_hand_window() {
    if (Rs_window_len == 0 || !Rs_line) return true;
    const std::size_t n = std::exchange(Rs_window_len, 0);
    return Rs_line->write_bytes(Rs_window, n);
}

// Sends what gathering kept back.
void rs_send_held() {
    if (!Rs_line) return;
    rs_hand_window();
    Rs_line->flush();
}

// The next received byte, polled up to Timeout + 1 times with a pause between two polls; 256 when
// none came, at once when the line has gone. The pauses are one wait that ends as soon as the line
// hands on a byte or goes, so a byte is taken the moment it comes and silence still lasts the
// Timeout pauses of 1 ms. The line is looked at before the ring, so that what it received before it
// went is still taken.
//
// The ring is looked at once more after the time is up, and a time that ran out while the program
// was stopped gets its catch-up (host::Deadline), so that bytes that came meanwhile are taken.
unsigned rs_wait_byte() {
    host::Deadline deadline(Timeout);
    for (;;) {
        const bool gone = rs_line_gone();
        unsigned c = rs_getc();
        if (c < 256) return c;
        if (gone) {
            rs_report_gone();
            return 256;
        }
        const unsigned left = deadline.left();
        if (left == 0) {
            host::trace_note("time-out: no byte received in " + std::to_string(Timeout) + " ms");
            return 256;
        }
        host::wait_ms(left, host::line_input_wakeup(), [] { return rs_len() > 0 || rs_line_gone(); });
    }
}

}  // namespace

unsigned rs_divisor(std::uint32_t bps) {
    struct Rate {
        std::uint32_t bps;
        unsigned divisor;
    };
    static constexpr Rate rates[] = {{600, 192}, {1200, 96}, {2400, 48}, {4800, 24}, {9600, 12},
                                     {19200, 6}, {38400, 3}, {57600, 2}, {115200, 1}};
    for (const Rate& rate : rates)
        if (rate.bps == bps) return rate.divisor;
    return 12;
}

namespace {

// rsOpen's steps after the choice of line. A rate the line refuses leaves its own text in
// Rs_open_error.
bool attach(ComLine port, int irqNo, std::uint32_t bps) {
    rsClose();
    Rs_name = std::move(port.name);
    std::unique_ptr<host::Line> line = std::move(port.line);
    if (irqNo == 1) {
        MaskRsInt = 0x10;
        RsInt = 4 + 8;
    } else {
        MaskRsInt = 0x08;
        RsInt = 3 + 8;
    }
    if (!line->set_rate(115200 / rs_divisor(bps))) {
        Rs_open_error = line->last_error();
        return false;
    }
    Rs_line = std::move(line);
    {
        std::lock_guard<std::mutex> lock(Rs_intlock);
        Cmddata = 0;
        rs_cmdplus(0xFF, mcr_dtr | mcr_rts | mcr_out2);
    }
    Rs_open_error.clear();
    Rs_line->start_bursts(rs_receive_burst);
    return true;
}

}  // namespace

bool rs_attach_line(std::unique_ptr<host::Line> line, int irqNo, std::uint32_t bps) {
    return attach(ComLine{std::move(line), {com_setting(irqNo), ""}}, irqNo, bps);
}

bool rsOpen(int irqNo, std::uint32_t bps) {
    std::string error;
    ComLine port = open_com(irqNo, &error);
    if (!port.line) {
        rsClose();
        Rs_open_error = error;
        return false;
    }
    const ComName name = port.name;
    if (!attach(std::move(port), irqNo, bps)) {
        Rs_open_error = name.error_text(Rs_open_error);
        return false;
    }
    return true;
}

const std::string& rs_open_error() {
    return Rs_open_error;
}

void rsClose() {
    if (!Rs_line) return;
    rs_hand_window();  // the line sends what it holds as it closes
    Rs_line->stop();
    Rs_line.reset();
}

namespace {

// One received byte into the ring, as the receive interrupt stores it. With Rs_intlock held.
void receive_locked(std::uint8_t byte) {
    if (Rlen >= ring_most) {
        // The peer did not honour RTS. Dropping the newest byte keeps the count and the positions.
        ++Rlost;
        return;
    }
    Rbuf[R_wp] = byte;
    R_wp = static_cast<std::uint16_t>((R_wp + 1) & ring_mask);
    ++Rlen;
    if (Rlen >= rts_off_at && Rsts == 1) rs_rts_locked(0);
}

}  // namespace

void rs_receive(std::uint8_t byte) {
    std::lock_guard<std::mutex> lock(Rs_intlock);
    receive_locked(byte);
    Rlen_seen.store(Rlen);
}

// As that many calls of the receive routine would store them: the bytes that fit, the newest ones
// dropped and counted when the ring is full, and RTS off once 3840 wait.
std::size_t rs_receive_burst(const std::uint8_t* bytes, std::size_t n) {
    std::lock_guard<std::mutex> lock(Rs_intlock);
    if (n == 0) return ring_most - Rlen;  // only asked how many it takes
    const std::size_t fits = std::min<std::size_t>(n, ring_most - Rlen);
    const std::size_t to_end = std::min<std::size_t>(fits, sizeof Rbuf - R_wp);
    std::memcpy(Rbuf + R_wp, bytes, to_end);
    std::memcpy(Rbuf, bytes + to_end, fits - to_end);
    R_wp = static_cast<std::uint16_t>((R_wp + fits) & ring_mask);
    Rlen = static_cast<std::uint16_t>(Rlen + fits);
    Rlost += static_cast<std::uint32_t>(n - fits);
    if (Rlen >= rts_off_at && Rsts == 1) rs_rts_locked(0);
    Rlen_seen.store(Rlen);
    return ring_most - Rlen;
}

namespace {

// The oldest byte of the ring, which must hold one; RTS goes on again once few are left. With
// Rs_intlock held.
std::uint8_t take_locked() {
    const std::uint8_t byte = Rbuf[R_rp];
    R_rp = static_cast<std::uint16_t>((R_rp + 1) & ring_mask);
    --Rlen;
    Rlen_seen.store(Rlen, std::memory_order_release);  // read by this flow alone; no fence per byte
    if (Rlen <= rts_on_at && Rsts == 0) rs_rts_locked(1);
    return byte;
}

}  // namespace

unsigned rs_getc() {
    rs_send_held();  // every look at what came sends first what rs_sbyte kept back
    std::lock_guard<std::mutex> lock(Rs_intlock);
    if (R_wp == R_rp) return 256;
    return take_locked();
}

namespace {

// Takes `n` bytes, which the ring must hold, as that many calls of take_locked would: RTS goes on
// again once few are left. With Rs_intlock held.
void take_burst_locked(std::uint8_t* bytes, std::size_t n) {
    const std::size_t to_end = std::min<std::size_t>(n, sizeof Rbuf - R_rp);
    std::memcpy(bytes, Rbuf + R_rp, to_end);
    std::memcpy(bytes + to_end, Rbuf, n - to_end);
    R_rp = static_cast<std::uint16_t>((R_rp + n) & ring_mask);
    Rlen = static_cast<std::uint16_t>(Rlen - n);
    Rlen_seen.store(Rlen, std::memory_order_release);
    if (Rlen <= rts_on_at && Rsts == 0) rs_rts_locked(1);
}

// How many of the waiting bytes, at most `most`, come up to and with the first `stop` byte (all of
// them when there is none). With Rs_intlock held.
std::size_t waiting_up_to(std::uint8_t stop, std::size_t most) {
    const std::size_t n = std::min<std::size_t>(most, Rlen);
    const std::size_t to_end = std::min<std::size_t>(n, sizeof Rbuf - R_rp);
    if (const void* at = std::memchr(Rbuf + R_rp, stop, to_end))
        return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - (Rbuf + R_rp)) + 1;
    if (const void* at = std::memchr(Rbuf, stop, n - to_end))
        return to_end + static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - Rbuf) + 1;
    return n;
}

}  // namespace

unsigned rs_getn(std::uint8_t* bytes, unsigned most) {
    rs_send_held();
    std::lock_guard<std::mutex> lock(Rs_intlock);  // once for the burst: the receive thread takes it too
    const unsigned n = std::min<unsigned>(most, Rlen);
    take_burst_locked(bytes, n);
    return n;
}

unsigned rs_rbyte() {
    return rs_wait_byte();
}

unsigned rs_len() {
    return Rlen_seen.load();
}

bool rs_gone() {
    return rs_line_gone();
}

unsigned long rs_lost() {
    std::lock_guard<std::mutex> lock(Rs_intlock);
    return Rlost;
}

void rs_rts(int onoff) {
    std::lock_guard<std::mutex> lock(Rs_intlock);
    rs_rts_locked(onoff);
}

void rs_throw() {
    rs_send_held();
    while (rs_len() > 0) rs_getc();
}

namespace {

// Takes what is waiting of a line in one go, up to and with its LF, into `str` after the `stored`
// bytes already there and at most `lmax` in all, each byte as rs_getc takes it; the new count.
int take_line_part(char* str, int stored, int lmax) {
    rs_send_held();
    std::lock_guard<std::mutex> lock(Rs_intlock);
    const std::size_t n = waiting_up_to('\n', static_cast<std::size_t>(lmax - stored));
    take_burst_locked(reinterpret_cast<std::uint8_t*>(str + stored), n);
    return stored + static_cast<int>(n);
}

}  // namespace

// Byte by byte, each waited for as rs_getc polls for it; but what has come already is taken a
// burst at a time, so that a line costs one lock rather than one per byte.
unsigned rs_inps(char* str, int lmax) {
    if (lmax <= 0) return 512;
    for (int stored = 0;;) {
        const int before = stored;
        stored = take_line_part(str, stored, lmax);
        if (stored == before) {
            const unsigned c = rs_wait_byte();
            if (serial_result::failed(c)) return serial_result::no_byte;
            str[stored++] = static_cast<char>(c);
        }
        if (str[stored - 1] == '\n') {
            bool cr_before = stored >= 2 && str[stored - 2] == '\r';
            str[cr_before ? stored - 2 : stored - 1] = '\0';
            return 1;
        }
        if (stored == lmax) return 512;
    }
}

int rs_gather(int on) {
    if (!Rs_line) return 0;
    const bool sent = rs_hand_window() && (on == 1 || Rs_line->flush());
    Rs_line->set_gathering(on == 1);
    Rs_gathering = on == 1;
    Rs_stream_room = 0;
    return sent ? 1 : rs_send_failed();
}

int rs_sbyte(int data) {
    if (Rs_stream_room == 0) {
        if (!rs_hand_window()) return rs_send_failed();
        const std::size_t room = rs_wait_room();
        if (room == 0) return rs_send_failed();
        Rs_stream_room = Rs_gathering ? std::min(room, sizeof Rs_window) : 1;
    }
    --Rs_stream_room;
    if (!Rs_gathering) return Rs_line->write_byte(static_cast<std::uint8_t>(data)) ? 1 : rs_send_failed();
    Rs_window[Rs_window_len++] = static_cast<std::uint8_t>(data);
    if (Rs_stream_room == 0 && !rs_hand_window()) return rs_send_failed();
    return 1;
}

namespace {

// rs_outs with gathering on.
int rs_outs_gathered(const char* str) {
    const auto* next = reinterpret_cast<const std::uint8_t*>(str);
    for (std::size_t left = std::strlen(str); left > 0;) {
        const std::size_t room = rs_wait_room();
        if (room == 0) return rs_send_failed();
        const std::size_t n = std::min(room, left);
        if (!Rs_line->write_bytes(next, n)) return rs_send_failed();
        next += n;
        left -= n;
    }
    return !Rs_line || Rs_line->flush() ? 1 : rs_send_failed();
}

}  // namespace

// Byte by byte as rs_sbyte sends them, but as many at a time as the transmitter takes, and gathered,
// so that a request costs one write rather than one per byte or per window (on a network line, one
// segment: a request cut at a window boundary would cost two).
int rs_outs(const char* str) {
    if (!rs_hand_window()) return rs_send_failed();
    Rs_stream_room = 0;
    const bool gather = Rs_line && !Rs_gathering;
    if (gather) Rs_line->set_gathering(true);
    const int sent = rs_outs_gathered(str);
    if (gather && Rs_line) Rs_line->set_gathering(false);
    return sent;
}

void int14_reset() {
    rsClose();
    std::lock_guard<std::mutex> lock(Rs_intlock);
    Rs_port = 0;
    Cmddata = 0;
    Rs_gathering = false;
    Rs_stream_room = 0;
    Rs_window_len = 0;
    for (std::uint8_t& b : Rbuf) b = 0;
    R_wp = 0;
    R_rp = 0;
    Rlen = 0;
    Rlen_seen.store(0);
    Rsts = 1;
    MaskRsInt = 0;
    RsInt = 0;
    Rlost = 0;
    Rs_open_error.clear();
    Rs_name = {};
}
