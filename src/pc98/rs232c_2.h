// The PC-9801 serial driver: the serial operations of mx40c/serial.h on the machine's built-in port,
// through its RS-232C BIOS (pc98/rsbios.h), with the rate set on counter 2 of the 8253 timer
// (pc98/machine.h). The BIOS receives on its own into Rsrbuf; the driver reads it only through BIOS
// calls, lowers RTS when more than 8064 bytes wait and raises it again below 128, and drops XON and
// XOFF from reply lines. Every wait is the BIOS's (2 s for a byte to come or to go).
//
// Success and failure as mx40c/serial.h gives them: the BIOS's result code in the high byte of a
// failed byte or line read (256 or more).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "line/line.h"
#include "mx40c/serial.h"

extern std::uint8_t Rcmd;           // the 8251 command byte last given to the BIOS: 37h after rs_init
extern std::uint8_t Rsrbuf[16448];  // the receive buffer handed to the BIOS, which is told 16384 bytes
extern std::uint8_t Protocol;       // flow control of the receive side: 2 (RTS) after rs_init

// Opens the port (MXC_COM1, default /dev/ttyS0; never the system console; "sim[:OPTIONS]" for the
// built-in simulator) and initialises the BIOS with the mode text (only "N81R": no parity, 8 data
// bits, 1 stop bit, RTS flow control), the command byte 37h, the waits doubled, and Rsrbuf; then sets
// the rate. False when the port cannot be used or the line refuses the rate; rs_init_error() then
// names the setting and what was wrong.
bool rs_init(std::uint16_t bps, const char* set, int rwait, int twait);
const std::string& rs_init_error();
// The same on a line the caller made (tests); `device` is what MXC_COM1 would name.
bool rs_init_line(std::unique_ptr<host::Line> line, std::uint16_t bps, int rwait, int twait,
                  const std::string& device = "");

// Programs counter 2 for `bps`: base / bps, the base being 153600 (timer clock 2.4576 MHz / 16) or,
// when port 42h bit 5 says the 8 MHz series, 124800 (1.9968 MHz / 16). A rate the base is not a
// whole multiple of, or whose count does not fit the counter's 16 bits, is warned about on standard
// error ("\033[33mﾎﾞｰﾚｰﾄの指定が間違っています.\033[m") and leaves the timer as it was. False then,
// and when the line refuses the rate the count gives (rs_init_error() names the setting and why; the
// line keeps its rate).
bool rs_speed(std::uint16_t bps);

// Ends the program's use of the port: reception stops before the program's memory goes away, and the
// port gets its settings back with HUPCL off, so DTR and RTS stay as they are. Nothing is sent.
void rs_term();

// The BIOS calls of the byte operations: the result code of a send; the result code times 256 plus
// the byte of a receive.
unsigned rs_sb(std::uint8_t data);
unsigned rs_rb();

// Puts the driver, the BIOS and the machine back as before rs_init (tests).
void rs232c_reset();
