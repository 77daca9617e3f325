// The serial operations that the shell, the link and the transfers call. Each program links exactly
// one driver that defines them: the IBM PC driver (ibm/int14) or the PC-9801 driver (pc98/rs232c_2).
//
// Success and failure as the callers test them (serial_result in results.h names the sentinel):
// rs_outs and rs_sbyte give 1 on success, 0 on failure; rs_inps gives a value below 256 for a complete line
// (its text NUL-terminated, line end removed) and 256 or more for a failure; rs_getc and rs_rbyte give 0..255
// for a byte and 256 or more for none.
#pragma once

#include <cstdint>

#include "mx40c/results.h"

int rs_outs(const char* str);
int rs_sbyte(int data);
unsigned rs_inps(char* str, int lmax);
// The next received byte without waiting, or 256.
unsigned rs_getc();
// The next received byte, waiting as the driver waits for one byte; 256 or more when none came.
unsigned rs_rbyte();
// Takes as many received bytes as are waiting, up to `most`, without waiting for more, each as the
// driver's byte read takes it (its flow control included); how many it took. For a stream that
// needs every byte: one call for a burst.
unsigned rs_getn(std::uint8_t* bytes, unsigned most);
unsigned rs_len();
// Bytes that came while the receive buffer was full and were dropped (a peer that ignores RTS), counted
// since the port was opened. A stream that needs every byte compares it before and after.
unsigned long rs_lost();
// True once the line has gone for good (a pulled adapter, a pty whose far end closed): nothing more
// will come, and every later read or send fails at once, the driver saying why on standard error.
bool rs_gone();
void rs_rts(int onoff);
void rs_throw();
// While on (1), rs_sbyte may keep bytes back and send several at a time, never more than the
// transmitter's look allows; rs_outs, rs_throw and every read send them first, and so does turning
// it off (0); the counts (rs_len, rs_lost) and rs_gone do not, as a stream of bytes asks them after
// each one. 1 on success, 0 when the bytes kept back could not be sent.
int rs_gather(int on);
