// The PC-9801 hardware that the serial driver reaches, on a Linux host: the serial port's line (the
// 8251 USART's side of the cable), counter 2 of the 8253 timer that clocks the USART (I/O ports 75h
// and 77h), system port 42h and the BIOS work byte at 0000:0501, which tell the timer's clock.
//
//   usart_open, usart_use_line, usart_line, usart_close   the port's line
//   port_out, port_in, memory_byte                       I/O ports and memory
//   timer2_count                                         what counter 2 holds
//
// The clock series is the setting MXC_PC98_CLOCK: "8" is the 8 MHz series (timer clock 1996800 Hz;
// port 42h bit 5 and work-byte bit 7 set), anything else or unset the 5/10 MHz series (2457600 Hz;
// both bits clear). It is read at each access.
//
// Counter 2 divides the timer clock, and the USART divides its output by 16 (the x16 of its mode
// byte): once a count is loaded, the line is set to clock / 16 / count. A count that gives a rate
// the line cannot take (one the system does not know, or one that does not stick) makes that
// port_out fail: the line keeps its rate and machine_error() says why. Nothing here prints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "line/line.h"
#include "mx40c/com_line.h"

// The I/O ports and bits the driver and the BIOS use.
constexpr std::uint16_t port_system_b = 0x42;        // system port B: bit 5 tells the timer's clock
constexpr std::uint8_t port_b_clock_8mhz = 0x20;     // the timer runs at 1.9968 MHz (8 MHz series)
constexpr std::uint16_t port_timer_counter2 = 0x75;  // counter 2: the USART's clock
constexpr std::uint16_t port_timer_control = 0x77;   // the timer's control words
constexpr std::uint8_t timer_counter2_mode3 = 0xB6;  // counter 2, low byte then high byte, mode 3, binary

// Opens the machine's serial port: the line that MXC_COM1 names (default /dev/ttyS0, never the
// system console; "sim" or "sim:OPTIONS" for the built-in simulator). Does nothing when a line is
// already there. False when it cannot be used; machine_error() then begins with "MXC_COM1=VALUE: ".
bool usart_open();
// Puts a line the caller made in place of the port (tests); `device` is what MXC_COM1 would name,
// for the texts of a line that goes away.
void usart_use_line(std::unique_ptr<host::Line> line, const std::string& device);
// The port's line, or nullptr before usart_open.
host::Line* usart_line();
// What names the port in error texts ("MXC_COM1", "/dev/ttyUSB0").
const ComName& usart_name();
// Stops reception and lets the line go: after it returns, nothing is received any more. A termios
// device gets its settings back with HUPCL off, so DTR and RTS keep their values. Safe to call when
// no line is there.
void usart_close();

// Writes an I/O port: 77h takes the timer's control words (only those for counter 2 count here),
// 75h counter 2's count in the order the last control word chose. Writes to other ports change
// nothing. False only when a count was loaded whose rate the line refused.
bool port_out(std::uint16_t port, std::uint8_t value);
// Reads an I/O port: 42h gives bit 5 for the 8 MHz series; other ports read as FFh.
std::uint8_t port_in(std::uint16_t port);
// Reads memory: 0000:0501 gives bit 7 for the 8 MHz series; other addresses read as 0.
std::uint8_t memory_byte(std::uint16_t segment, std::uint16_t offset);
// The last count loaded into counter 2 (0 stands for 65536), or -1 before any.
long timer2_count();

// What went wrong in the last usart_open or refused port_out.
const std::string& machine_error();

// Lets the line go and forgets every count (tests).
void machine_reset();
