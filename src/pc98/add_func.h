// Machine checks of the PC-9801 program.
#pragma once

// 1 when the machine runs the 8 MHz clock series (bit 7 of the BIOS work byte at 0000:0501; on this
// host the setting MXC_PC98_CLOCK=8), else 0.
int is8MHz();
