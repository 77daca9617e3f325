// The PC-9801 serial driver, as the machine's RS-232C BIOS gave it: the BIOS received into a buffer
// of the program's on its own, and the rate was set on the timer that clocks the USART.
//
// PROVISIONAL: a small driver over the host serial line named by MXC_COM1, to be completed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/line.h"
#include "mx40c/serial.h"

extern std::uint8_t Rcmd;      // the 8251 command byte last given: 0x37 after rs_init; bit 5 is RTS
extern std::uint8_t Protocol;  // 2: RTS flow control on the receive side

// Opens MXC_COM1 (default /dev/ttyS0; never the system console) with the mode text "N81R" and the
// two waits, then sets the rate. False when the line cannot be used; rs_init_error() names the
// setting and what was wrong.
//
// A line that goes away while open (a pulled adapter, a peer that hung up) makes every receive end
// at once with the time-out code and every send fail; each such failure first writes one line to the
// standard error stream that names the setting, the port and the cause.
bool rs_init(std::uint16_t bps, const char* set, int rwait, int twait);
const std::string& rs_init_error();
// The same on a line the caller made (tests).
bool rs_init_line(std::unique_ptr<host::Line> line, std::uint16_t bps, int rwait, int twait);
// Stops reception when the program ends, so that nothing writes into the buffer after it has gone,
// and lets the line go: a device gets its settings back with HUPCL off, so DTR and RTS keep their
// values.
void rs_term();
// Sets the rate when the timer's clock divides evenly by it; otherwise warns on standard error.
void rs_speed(std::uint16_t bps);
