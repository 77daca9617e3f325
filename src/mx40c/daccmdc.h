// The device commands: T selects the device and shows it, B blank-checks, W, R, P and V write, read,
// program and compare, E erases. Each handler takes the text after its letter (line end included),
// prints its heading and parameter lines, asks for confirmation only at the prompt (Mode 0), shows
// "WAIT\r" on the console while the unit works, and returns a result code (by its name in results.h).
//
// Every refusal comes before anything is sent, in the order of each handler: `no_device` (none
// selected), `parameter_count_error` (too many fields), `parameter_error` (a bad code or mode letter),
// `address_error` (a malformed address or a range the device does not have), `not_erasable` (an
// EPROM). A declined confirmation and a handler that printed its own "OK: " line end with
// `quiet_end`; a request's own result is passed on.
#pragma once

#include <cstdint>

// T [code]: with a code, selects that device (a refused code keeps the old selection); then shows the
// selected device as "OK: code = %X  %dK" with BYTE or WORD and the kind. `no_device` when none is selected.
std::uint16_t tcmd(const char* str);
// B [start][,end]: blank check from start (default 0) to end (default the device's highest address);
// the range is sent as given.
std::uint16_t bcmd(const char* str);
// W, R, P, V [start][,end][,mode] (`cmd` the letter in upper case): mode A (ALL, default), O (ODD) or
// E (EVEN), by its first letter in either case; start not above end, end not above the device's
// highest address. Success prints "OK: SUM = %04XH".
std::uint16_t dac_cmd(const char* str, char cmd);
// E: an EEPROM is erased from start (default 0) to end (default the highest address, not checked
// against it); any other kind but an EPROM is erased whole after "  OK? (Y/N)-->", and the kind 20h
// (FLASH) takes no fields at all.
std::uint16_t ecmd(const char* str);
