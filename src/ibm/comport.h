// The choice of the COM port: the -P option forces COM2, otherwise MX40 may name port 2, else COM1.
#pragma once

#include <cstdint>

// 1 when -P was given, else 0. Set by the option parser before the port is chosen.
extern std::int16_t Poption;

// The port that MX40 names: 1 or 2, a negative number as written, or 0 when MX40 is absent, is 0 or
// is above 2. The text is read as a decimal number (leading blanks, a sign, digits up to the first
// other character) and taken as a 16-bit signed value.
int getcomp();
// The COM number in use: always 1 or 2.
int if_comport();
// The UART's I/O base of a COM number: 0x3F8 for 1, 0x2F8 for anything else.
int com(int portdata);
