// The PC-9801 driver over the RS-232C BIOS and the timer.
#include "pc98/rs232c_2.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/console.h"
#include "pc98/machine.h"
#include "pc98/rsbios.h"

std::uint8_t Rcmd = 0;
std::uint8_t Rsrbuf[16448] = {};
std::uint8_t Protocol = 0;

namespace {

constexpr std::uint16_t bios_buffer_size = 0x4000;
constexpr unsigned rts_off_above = 0x1F80;
constexpr unsigned rts_on_below = 0x80;
constexpr std::uint8_t initial_command = 0x37;  // transmitter, DTR, receiver, error reset, RTS
constexpr std::uint8_t mode_n81_x16 = 0x4E;
constexpr std::uint8_t protocol_rts = 2;
constexpr std::uint8_t xon = 0x11;
constexpr std::uint8_t xoff = 0x13;

std::string Init_error;
bool Gathering = false;  // rs_gather's word, which a request sent meanwhile keeps

// The BIOS's rate codes: 75 << code bit/s; every other rate, 9600 among them, is code 7.
std::uint8_t baud_code(std::uint16_t bps) {
    for (std::uint8_t code = 0; code < 7; ++code)
        if (bps == (75u << code)) return code;
    return 7;
}

}  // namespace

bool rs_init(std::uint16_t bps, const char* set, int rwait, int twait) {
    if (std::strcmp(set, "N81R") != 0) {
        Init_error = std::string("line format \"") + set + "\": only N81R is served";
        return false;
    }
    const RsBiosSetup setup{
        .baud_code = baud_code(bps),
        .mode = mode_n81_x16,
        .command = initial_command,
        .twait = static_cast<unsigned>(twait) * 2,
        .rwait = static_cast<unsigned>(rwait) * 2,
        .buffer = Rsrbuf,
        .size = bios_buffer_size,
    };
    Protocol = protocol_rts;
    Rcmd = initial_command;
    if (rsbios_init(setup) != rsbios_ok) {
        Init_error = rsbios_error();
        return false;
    }
    if (!rs_speed(bps)) return false;
    Init_error.clear();
    return true;
}

bool rs_init_line(std::unique_ptr<host::Line> line, std::uint16_t bps, int rwait, int twait,
                  const std::string& device) {
    usart_use_line(std::move(line), device);
    return rs_init(bps, "N81R", rwait, twait);
}

const std::string& rs_init_error() {
    return Init_error;
}

bool rs_speed(std::uint16_t bps) {
    const unsigned base = (port_in(port_system_b) & port_b_clock_8mhz) != 0 ? 124800 : 153600;
    // Counter 2 counts 16 bits: a rate below 3 bit/s would need a count it cannot hold.
    if (bps == 0 || base % bps != 0 || base / bps > 0xFFFF) {
        host::err_write("\033[33mﾎﾞｰﾚｰﾄの指定が間違っています.\033[m\n");
        return false;
    }
    const unsigned count = base / bps;
    if (port_out(port_timer_control, timer_counter2_mode3) &&
        port_out(port_timer_counter2, static_cast<std::uint8_t>(count & 0xFF)) &&
        port_out(port_timer_counter2, static_cast<std::uint8_t>(count >> 8)))
        return true;
    Init_error = machine_error();
    return false;
}

unsigned rs_sb(std::uint8_t data) {
    return rsbios_send(data);
}

unsigned rs_rb() {
    std::uint8_t byte = 0;
    const std::uint8_t result = rsbios_receive(&byte);
    return result * 256u + (result == rsbios_ok ? byte : 0u);
}

int rs_sbyte(int data) {
    return rs_sb(static_cast<std::uint8_t>(data)) == rsbios_ok ? 1 : 0;
}

int rs_gather(int on) {
    Gathering = on == 1;
    return rsbios_gather(Gathering) == rsbios_ok ? 1 : 0;
}

// A byte per BIOS call, as the BIOS sends, but gathered so that a request costs one write.
int rs_outs(const char* str) {
    rsbios_gather(true);
    int sent = 1;
    for (; *str != '\0' && sent == 1; ++str) sent = rs_sbyte(static_cast<unsigned char>(*str));
    if (rsbios_gather(Gathering) != rsbios_ok) sent = 0;
    return sent;
}

unsigned rs_len() {
    unsigned count = 0;
    rsbios_count(&count);
    return count;
}

bool rs_gone() {
    return usart_line() != nullptr && usart_line()->gone();
}

unsigned long rs_lost() {
    return rsbios_lost();
}

void rs_rts(int onoff) {
    Rcmd = static_cast<std::uint8_t>(onoff == 1 ? (Rcmd | rs_cmd_rts) : (Rcmd & ~rs_cmd_rts));
    rsbios_command(Rcmd);
}

namespace {

// RTS as the driver's marks want it with `held` bytes in the buffer. An empty buffer is below the
// mark too: after rs_throw has emptied it with RTS off, nothing could come to raise it again, and
// the read would wait out its time for a peer that is held.
void follow_rts_marks(unsigned held) {
    if (Protocol != protocol_rts) return;
    if (held > rts_off_above && (Rcmd & rs_cmd_rts) != 0) {
        rs_rts(0);
    } else if (held < rts_on_below && (Rcmd & rs_cmd_rts) == 0) {
        rs_rts(1);
    }
}

// RTS as follow_rts_marks would leave it for each of `n` bytes taken one at a time from `held`
// waiting. The counts only fall, so the first and the last of them decide it.
void follow_marks_of_a_burst(unsigned held, unsigned n) {
    if (n == 0) return;
    follow_rts_marks(held);
    if (n > 1) follow_rts_marks(held - n + 1);
}

}  // namespace

unsigned rs_rbyte() {
    follow_rts_marks(rs_len());
    return rs_rb();
}

namespace {

// Every look at what came sends first what a gathered stream kept back (the count excepted).
void rs_send_held() {
    if (Gathering) rsbios_gather(true);
}

}  // namespace

// Without waiting: the byte the BIOS holds, or 256.
unsigned rs_getc() {
    rs_send_held();
    return rs_len() > 0 ? rs_rb() : serial_result::no_byte;
}

// Only bytes already waiting. RTS follows the program's marks for each byte as rs_rbyte would take
// it (counting from what was waiting when the burst began), then the bytes come in one go.
unsigned rs_getn(std::uint8_t* bytes, unsigned most) {
    const unsigned held = rs_len();
    const unsigned n = std::min(held, most);
    follow_marks_of_a_burst(held, n);
    unsigned taken = 0;
    rsbios_take(bytes, n, &taken);
    return taken;
}

// At most lmax bytes are taken; with lmax below 1 there is no room even for the terminator, which
// fails. The caller's buffer holds lmax bytes, so the line keeps at most
// lmax - 1 of them beside its terminator: a line end that comes as the lmax-th byte still ends the
// line, any other byte there is taken and has no room (the line is cut). XON and XOFF count as taken
// and are dropped.
//
// Bytes that have come already are taken a burst at a time, up to the line end, each as rs_rbyte
// takes it (the RTS marks followed for each); the next byte that has not come is waited for with
// rs_rbyte itself.
unsigned rs_inps(char* str, int lmax) {
    if (lmax < 1) return serial_result::no_byte;
    int stored = 0;
    for (int taken = 0; taken < lmax;) {
        std::uint8_t burst[64];
        const unsigned held = rs_len();
        unsigned n = 0;
        rsbios_take(burst, std::min<unsigned>(sizeof burst, static_cast<unsigned>(lmax - taken)), &n, '\n');
        follow_marks_of_a_burst(std::max(held, n), n);
        if (n == 0) {
            const unsigned c = rs_rbyte();
            if (serial_result::failed(c)) return c;
            burst[n++] = static_cast<std::uint8_t>(c);
        }
        for (unsigned i = 0; i < n; ++i, ++taken) {
            const std::uint8_t c = burst[i];
            if (c == xon || c == xoff) continue;
            if (c == '\n') {
                const bool cr_before = stored >= 1 && str[stored - 1] == '\r';
                str[cr_before ? stored - 1 : stored] = '\0';
                return 1;
            }
            if (stored < lmax - 1) str[stored++] = static_cast<char>(c);
        }
    }
    str[stored] = '\0';
    return 1;
}

void rs_throw() {
    rs_send_held();
    while (rs_len() > 0) rs_rb();
}

void rs_term() {
    rsbios_end();
}

void rs232c_reset() {
    rsbios_end();
    machine_reset();
    Rcmd = 0;
    Protocol = 0;
    Gathering = false;
    Init_error.clear();
    std::memset(Rsrbuf, 0, sizeof Rsrbuf);
}
