// A serial line through a networked serial server: a TCP connection to a port on a terminal server,
// a ser2net box or mx40sim, which joins it to the unit's serial port.
//
//   tcp://HOST:PORT       raw bytes both ways, as ser2net's tcp accepter: the rate and the modem
//                         lines are the server's own (set there); CTS counts as on
//   rfc2217://HOST:PORT   Telnet with the Com Port Control option (line/rfc2217.h): binary mode both
//                         ways, IAC doubled, 8N1 set once, the rate set at every change (SET-BAUDRATE),
//                         RTS and DTR with SET-CONTROL, CTS from the server's NOTIFY-MODEMSTATE
//
// HOST is a name or an address, an IPv6 address in brackets ([::1]); PORT a number from 1 to 65535.
//
// A socket shows nothing of what is still in transit to the unit, so the line keeps its own pace
// (line/line_pace.h): it counts its bytes out at the rate set, 10 bits a byte, and sends through a
// window of a UART FIFO (16 bytes) on that count, so that ESC, CTS and the drivers' transmit waits
// behave as on a real port. Sends go out with TCP_NODELAY, and what gathering keeps back leaves in
// one send: a request is one segment, not one per window. Opened unpaced (below), it keeps no pace.
//
// CTS over RFC 2217 is the server's word only where it can have one: a server that has never
// answered a SET-CONTROL (ser2net in front of a pty cannot drive modem lines and reports them all
// off) or has never reported its modem state leaves CTS on. While the server reports CTS off the
// pace clock stops, as a UART stops under CTS.
//
// A connection that the server closes or resets is a port that has gone (Line::gone()); what the
// server sent before the program's first data, and nothing after it, is the server's own and is
// quoted in the error ("the server closed the connection: \"Port's device already in use\""). RTS off
// stops the line reading, so that TCP's own flow control holds the server back (and, over RFC 2217,
// the server is told to drop RTS too). set_byte_on_signal works here as on a tty: a fatal signal
// sends that byte to the socket, which the kernel still delivers after the program has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "line/line.h"

namespace host {

enum class NetProtocol { raw, rfc2217 };

struct NetAddress {
    NetProtocol protocol = NetProtocol::raw;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // digits, 1 to 65535
};

// True when `value` begins with "tcp://" or "rfc2217://": a network line, well written or not.
bool names_network_line(const std::string& value);

// Reads a network line's value. False with *error (beginning "VALUE: ") when it is not well written.
bool parse_net_address(const std::string& value, NetAddress* address, std::string* error);

// A server's own words, as an error shows them: the last line of `bytes` that holds a printable
// character, without its blanks at either end; bytes other than 20h to 7Eh written as `<1B>`, and
// more than server_words_most characters cut with "...". Empty when no line holds one.
constexpr std::size_t server_words_most = 80;
std::string server_words(const std::uint8_t* bytes, std::size_t n);

// How long resolving, connecting and, over RFC 2217, the Telnet negotiation may take together.
constexpr unsigned net_open_limit_ms = 5000;

// Connects to the server that `value` names. On failure returns nullptr and puts in *error a text
// that begins with the value and names the address and the cause, within net_open_limit_ms.
// Unpaced (`paced` false, for a far end that takes bytes as fast as they come, such as mx40sim
// without --pace), the line hands the socket what it is given at once, through a window of
// unpaced_window bytes: a transfer goes as fast as the far end reads, and ESC and CTS act only on
// what the socket has not taken yet.
constexpr std::size_t unpaced_window = 4096;
std::unique_ptr<Line> open_net_line(const std::string& value, std::string* error, bool paced = true);

}  // namespace host
