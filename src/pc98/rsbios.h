// The PC-9801's RS-232C BIOS on a Linux host: initialise, count, send, receive with a wait, and the
// 8251 command byte, over the serial port of pc98/machine.h. As on the machine, the BIOS receives on
// its own into a buffer that the program hands it: the line's receive thread plays the receive
// interrupt, and the buffer is used as a ring of the size the BIOS was told. The BIOS's own lock
// guards the ring; its callers need none.
//
// Every function returns a result code: rsbios_ok, or why the call failed. The waits are counted in
// units of rsbios_wait_unit_ms. A line that has gone for good (a pulled adapter, a peer that hung up)
// fails every send and receive with rsbios_line_gone; each such failure first writes one line to the
// standard error stream that names the setting, the port and the cause
// ("MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)"), since its code alone cannot tell the user.
// Nothing else here prints.
#pragma once

#include <cstdint>
#include <string>

// Result codes.
constexpr std::uint8_t rsbios_ok = 0;
constexpr std::uint8_t rsbios_timed_out = 1;    // no byte within the receive wait; the transmitter or CTS
                                                // not ready within the transmit wait
constexpr std::uint8_t rsbios_line_gone = 2;    // the port has gone
constexpr std::uint8_t rsbios_no_port = 3;      // the port could not be opened or set (see rsbios_error)
constexpr std::uint8_t rsbios_bad_mode = 4;     // a mode byte or buffer this host cannot serve
constexpr std::uint8_t rsbios_tx_disabled = 5;  // the command byte has the transmitter off

// One unit of the BIOS's waits. The program passes 2 for each wait and doubles it, so each is 2 s:
// the unit answers every request whose reply is read through these waits at once, and streams what
// it sends without gaps, so a byte that is 2 s late means a unit that is off or a cable that is out;
// the operator hears so in 2 s instead of 33. The long operations do not wait here at all: they look
// at the count until the unit's answer begins.
constexpr unsigned rsbios_wait_unit_ms = 500;

// 8251 command byte bits.
constexpr std::uint8_t rs_cmd_txen = 0x01;
constexpr std::uint8_t rs_cmd_dtr = 0x02;
constexpr std::uint8_t rs_cmd_rxe = 0x04;
constexpr std::uint8_t rs_cmd_error_reset = 0x10;
constexpr std::uint8_t rs_cmd_rts = 0x20;

struct RsBiosSetup {
    std::uint8_t baud_code;  // 0 to 7: 75 << code bit/s, set on counter 2 of the timer
    std::uint8_t mode;       // 8251 mode byte; only 4Eh (asynchronous x16, 8 bits, no parity, 1 stop)
    std::uint8_t command;    // 8251 command byte: transmitter, DTR, receiver, RTS
    unsigned twait;          // transmit wait in units
    unsigned rwait;          // receive wait in units
    std::uint8_t* buffer;    // receive buffer of the program's, used from here on by the BIOS
    std::uint16_t size;      // how much of it the BIOS may use (at least 1)
};

// Initialise, without XON/XOFF handling (those bytes are received as data). Opens the port first when
// it is not open (pc98/machine.h), forgets whatever was received, sets the rate of the baud code, the
// command byte and the waits, and starts reception. rsbios_no_port or rsbios_bad_mode with
// rsbios_error() saying why.
std::uint8_t rsbios_init(const RsBiosSetup& setup);
// The number of received bytes the BIOS holds.
std::uint8_t rsbios_count(unsigned* count);
// Sends one byte once the transmitter has room and the peer holds CTS on, waiting up to the transmit
// wait for both.
std::uint8_t rsbios_send(std::uint8_t byte);
// Takes the oldest received byte, waiting up to the receive wait for one to come. What the line
// received before it went is still taken.
std::uint8_t rsbios_receive(std::uint8_t* byte);
// Gives the USART a command byte: DTR and RTS go out to the line; with the receiver off arriving
// bytes are dropped, with the transmitter off sends fail.
std::uint8_t rsbios_command(std::uint8_t command);

// Not a BIOS call but the host's own, so that a burst of sends costs one write, not one per byte:
// while on, a sent byte may be kept back until the line's look allows no more, the next receive or
// command, or the next rsbios_gather, which sends it and fails as rsbios_send does when it cannot.
std::uint8_t rsbios_gather(bool on);
// Not a BIOS call either, so that a burst of receives costs one hold of the lock, not one per byte:
// takes up to `most` of the bytes already held, without waiting, as that many rsbios_receive calls
// would take them, and stops after a byte `stop` (0 to 255; -1 for none); `taken` says how many.
std::uint8_t rsbios_take(std::uint8_t* bytes, unsigned most, unsigned* taken, int stop = -1);

// Bytes that arrived while the buffer was full (a peer that ignored RTS); they were dropped.
unsigned long rsbios_lost();
const std::string& rsbios_error();

// Stops reception and lets the port go (pc98/machine.h usart_close): the buffer is never written
// again. Safe when not initialised.
void rsbios_end();
