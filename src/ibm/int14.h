// The IBM PC serial driver: COM1 or COM2, reception into a 4096-byte ring, RTS/CTS flow control and
// waits of counted 1-ms pauses.
//
// On the PC the UART's receive interrupt filled the ring. Here the serial line's receive thread calls
// rs_receive for every byte, and "interrupts disabled" is a lock that rs_receive takes too. The serial
// operations of mx40c/serial.h are defined by this driver. Every pause goes through the host clock, so
// a test clock makes the 32.8-s time-outs instant; the pauses of a wait for a byte are one wait that
// ends when the line hands the byte on (host::wait_ms), so silence costs nothing and still lasts
// Timeout pauses of 1 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "line/line.h"
#include "mx40c/serial.h"

// Driver state, as on the PC. Rbuf, R_wp, R_rp, Rlen and Rsts are shared with the receive thread:
// outside the driver read them only while reception is stopped (use rs_len otherwise).
extern std::int16_t Rs_port;         // I/O base of the UART in use: com(if_comport()), set before rsOpen
extern std::uint8_t Cmddata;         // copy of the modem control register: 1 DTR, 2 RTS, 8 OUT2
extern std::uint8_t Rbuf[4096];      // receive ring
extern std::uint16_t R_wp;           // ring write position, advanced only by rs_receive
extern std::uint16_t R_rp;           // ring read position, advanced only by rs_getc
extern std::uint16_t Rlen;           // bytes waiting in the ring, at most 4095
extern std::uint8_t Rsts;            // RTS state: 1 raised, 0 lowered
extern const std::uint16_t Timeout;  // poll limit of every wait: Timeout + 1 polls 1 ms apart
extern std::uint8_t MaskRsInt;       // the port's interrupt mask bit: 0x10 (IRQ 4) or 0x08 (IRQ 3)
extern std::uint8_t RsInt;           // the port's interrupt vector: IRQ + 8
extern std::uint32_t Rlost;          // bytes dropped because the ring was full (a peer that ignored RTS)

// The divisor that programs the UART for `bps` (115200 / rate); 12 (9600 baud) for a rate outside the
// table. The line is set to 115200 / divisor.
unsigned rs_divisor(std::uint32_t bps);

// Opens COM `irqNo` (1 or 2, as if_comport() gives it): the line that MXC_COM1 or MXC_COM2 names
// (default /dev/ttyS0 and /dev/ttyS1; "sim" or "sim:OPTIONS" for the built-in simulator; never the
// system console), 8N1 at the rate of the divisor table, DTR and RTS on, reception started. False
// when the line cannot be used; rs_open_error() then names the setting and what was wrong (the shell
// prints it on the standard error stream and ends with status 1).
//
// A line that goes away while open (a pulled adapter, a peer that hung up) makes every wait for a
// byte end at once with 256 and every send fail; each such failure first writes one line to the
// standard error stream that names the setting, the port and the cause
// ("MXC_COM1=/dev/ttyUSB0: the port has gone (hang-up)").
bool rsOpen(int irqNo, std::uint32_t bps);
const std::string& rs_open_error();
// Opens the driver on a line the caller made (tests). Same steps as rsOpen after the choice of line.
bool rs_attach_line(std::unique_ptr<host::Line> line, int irqNo = 1, std::uint32_t bps = 9600);
// Stops reception and closes the line. Safe to call when closed.
void rsClose();

// The receive routine: stores one byte in the ring and lowers RTS when 3840 bytes wait. Runs on the
// line's receive thread. A byte that finds the ring full (4095 waiting) is dropped and counted.
void rs_receive(std::uint8_t byte);
// The same for a burst of bytes, under one hold of the lock; how many more the ring takes now.
std::size_t rs_receive_burst(const std::uint8_t* bytes, std::size_t n);

// Closes the driver and puts every variable above back to its start value (for tests).
void int14_reset();
