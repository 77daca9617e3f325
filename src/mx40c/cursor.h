// The text cursor during a file transfer: off while the data streams, on again at the end, on every
// way out. Only a program whose table asks for it (mxc_nec) switches the cursor; for the others both
// calls do nothing. The switch goes straight to the console, as the progress lines do, and is dropped
// with them when there is no terminal. Neither call can fail.
#pragma once

void cursoff();
void curson();
