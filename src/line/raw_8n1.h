// The one set-up of a terminal device as a raw 8N1 serial line, shared by the controller's serial
// line and mx40sim's port.
//
// Raw 8N1: no line editing, echo, signals or output processing; 8 data bits, no parity, 1 stop bit;
// the receiver on and the modem status ignored (CLOCAL); no XON/XOFF; CRTSCTS only when asked for;
// HUPCL off, so that the kernel leaves DTR and RTS as they are at the last close. Reads and writes
// never wait in the driver (VMIN and VTIME 0): callers poll.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace host {

struct Raw8n1 {
    bool hardware_flow = false;  // CRTSCTS: the kernel holds sending while CTS is off
    std::uint32_t bps = 0;       // the rate to set; 0 keeps the device's rate
};

// Puts `fd` (the device at `path`) into raw 8N1 as `want` says and reads the settings back. True
// when every setting stuck; *original then holds the settings it had before. False with *error set,
// naming the device, what failed, the call and the cause ("/dev/ttyS0: cannot set raw 8N1:
// tcsetattr: Input/output error", "/dev/null: not a serial port: tcgetattr: ...", "...: raw 8N1 did
// not stick: no CRTSCTS"); the device then has its old settings again, as far as it takes them.
bool set_raw_8n1(int fd, const std::string& path, const Raw8n1& want, termios* original, std::string* error);

// `settings` with HUPCL off: what a port is given back when the program lets it go, so that its last
// close does not drop DTR and RTS (a unit or an adapter may reset on that).
termios without_hangup(termios settings);

// True when `fd` is the slave side of a pseudo-terminal (mx40sim --pty's controller side, either end
// of a socat pair, ser2net's pty): a device with no modem lines and no UART, which carries bytes
// as fast as they are written and read, whatever rate it is set to.
bool is_pty_slave(int fd);

}  // namespace host
