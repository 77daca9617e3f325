// The -S option of the PC-9801 program: the port is already open, so the rate is set at once.
#pragma once

// 0 when the rate was set; 1 when refused: 19200 and 38400 on the 8 MHz clock series and every rate
// but 4800, 9600, 19200 and 38400 (the port then unchanged), and a rate the line itself refuses (its
// cause then on standard error first, naming the setting).
int change_baud_nec(const char* str);
