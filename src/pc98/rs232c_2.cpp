// The PC-9801 driver over a host serial line. The line's receive thread plays the BIOS's receive
// interrupt: it fills a 16384-byte buffer that the main line reads through the calls below.
#include "pc98/rs232c_2.h"

#include <deque>
#include <mutex>
#include <utility>

#include "host/clock.h"
#include "host/console.h"
#include "mx40c/com_line.h"
#include "pc98/add_func.h"

std::uint8_t Rcmd = 0;
std::uint8_t Protocol = 0;

namespace {

constexpr std::size_t buffer_size = 0x4000;
constexpr unsigned rts_off_above = 0x1F80;
constexpr unsigned rts_on_below = 0x80;
constexpr unsigned wait_unit_ms = 500;  // one unit of the BIOS waits
constexpr unsigned timeout_code = 0x0100;

// Destroyed in reverse order: the line stops before the buffer it writes into goes away.
struct Bios {
    std::mutex lock;
    std::deque<std::uint8_t> received;
    unsigned rwait_ms = 0;
    unsigned twait_ms = 0;
    std::unique_ptr<host::Line> line;
    std::string device;  // what MXC_COM1 named, for the texts of a line that has gone
    std::string error;

    ~Bios() {
        if (line) line->stop();
    }
};

Bios bios;

void receive(std::uint8_t byte) {
    std::lock_guard<std::mutex> hold(bios.lock);
    if (bios.received.size() < buffer_size) bios.received.push_back(byte);
}

bool take(std::uint8_t* byte) {
    std::lock_guard<std::mutex> hold(bios.lock);
    if (bios.received.empty()) return false;
    *byte = bios.received.front();
    bios.received.pop_front();
    return true;
}

bool line_gone() {
    return bios.line && bios.line->gone();
}

// A line that has gone for good (a pulled adapter, a peer that hung up) fails the call. The BIOS
// result cannot tell that from a silent unit, so the cause is shown here, one line on standard
// error before the caller's message.
void report_gone() {
    host::err_write(com_error_text(com_setting(1), bios.device, bios.line->last_error()) + "\n");
}

// The BIOS receive: a byte, or the time-out code in the high byte after the receive wait; at once
// when the line has gone. The line is looked at before the buffer, so that what it received before
// it went is still taken.
unsigned rs_rb() {
    const std::uint64_t deadline = host::now_ms() + bios.rwait_ms;
    std::uint8_t byte = 0;
    for (;;) {
        const bool gone = line_gone();
        if (take(&byte)) return byte;
        if (gone) {
            report_gone();
            return timeout_code;
        }
        if (!bios.line || host::now_ms() >= deadline) return timeout_code;
        host::delay_ms(1);
    }
}

// The BIOS send: waits up to the transmit wait for the transmitter and the peer's CTS.
unsigned rs_sb(std::uint8_t data) {
    if (!bios.line) return 1;
    const std::uint64_t deadline = host::now_ms() + bios.twait_ms;
    while (!(bios.line->tx_ready() && bios.line->cts())) {
        if (host::now_ms() >= deadline) return 1;
        host::delay_ms(1);
    }
    if (bios.line->write_byte(data)) return 0;
    if (line_gone()) report_gone();
    return 1;
}

}  // namespace

bool rs_init_line(std::unique_ptr<host::Line> line, std::uint16_t bps, int rwait, int twait) {
    if (bios.line) bios.line->stop();
    {
        std::lock_guard<std::mutex> hold(bios.lock);
        bios.received.clear();
    }
    bios.line = std::move(line);
    bios.device.clear();  // rs_init names it
    bios.rwait_ms = static_cast<unsigned>(rwait) * 2 * wait_unit_ms;
    bios.twait_ms = static_cast<unsigned>(twait) * 2 * wait_unit_ms;
    Protocol = 2;
    Rcmd = 0x37;
    bios.line->set_dtr(true);
    bios.line->set_rts(true);
    bios.line->start(receive);
    rs_speed(bps);
    return true;
}

bool rs_init(std::uint16_t bps, const char* set, int rwait, int twait) {
    (void)set;  // "N81R" is the only mode the program uses
    const std::string device = com_device(1);
    std::unique_ptr<host::Line> line = open_com_line(com_setting(1), device, &bios.error);
    if (!line) return false;
    const bool ok = rs_init_line(std::move(line), bps, rwait, twait);
    bios.device = device;
    return ok;
}

const std::string& rs_init_error() {
    return bios.error;
}

void rs_speed(std::uint16_t bps) {
    const unsigned base = is8MHz() != 0 ? 124800 : 153600;
    if (bps == 0 || base % bps != 0) {
        host::err_write("\033[33mﾎﾞｰﾚｰﾄの指定が間違っています.\033[m\n");
        return;
    }
    if (bios.line) bios.line->set_rate(base / (base / bps));
}

int rs_sbyte(int data) {
    return rs_sb(static_cast<std::uint8_t>(data)) == 0 ? 1 : 0;
}

int rs_outs(const char* str) {
    for (; *str != '\0'; ++str) {
        if (rs_sbyte(static_cast<unsigned char>(*str)) == 0) return 0;
    }
    return 1;
}

unsigned rs_len() {
    std::lock_guard<std::mutex> hold(bios.lock);
    return static_cast<unsigned>(bios.received.size());
}

void rs_rts(int onoff) {
    Rcmd = static_cast<std::uint8_t>(onoff == 1 ? (Rcmd | 0x20) : (Rcmd & ~0x20));
    if (bios.line) bios.line->set_rts((Rcmd & 0x20) != 0);
}

unsigned rs_rbyte() {
    const unsigned n = rs_len();
    if (Protocol == 2 && n > 0) {
        if (n > rts_off_above && (Rcmd & 0x20) != 0) {
            rs_rts(0);
        } else if (n < rts_on_below && (Rcmd & 0x20) == 0) {
            rs_rts(1);
        }
    }
    return rs_rb();
}

// No waiting: the byte that is there, or 256.
unsigned rs_getc() {
    std::uint8_t byte = 0;
    return take(&byte) ? byte : 256;
}

// A line of at most lmax - 1 bytes, so that its terminator always fits a buffer of lmax.
unsigned rs_inps(char* str, int lmax) {
    int taken = 0;
    int stored = 0;
    while (taken < lmax - 1) {
        const unsigned c = rs_rbyte();
        if (c >= 256) return c;
        ++taken;
        if (c == 0x11 || c == 0x13) continue;  // XON and XOFF are dropped
        str[stored++] = static_cast<char>(c);
        if (c == '\n') {
            const int end = (stored >= 2 && str[stored - 2] == '\r') ? stored - 2 : stored - 1;
            str[end] = '\0';
            return 1;
        }
    }
    str[stored] = '\0';
    return 1;
}

void rs_throw() {
    std::lock_guard<std::mutex> hold(bios.lock);
    bios.received.clear();
}

void rs_term() {
    if (bios.line) bios.line->stop();
    bios.line.reset();
}
