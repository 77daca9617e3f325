// Whether the program runs in a Windows DOS box.
#pragma once

// The Windows version of the multiplex query: 3 Windows 3.x, 4 Windows 95, anything else a plain host.
int isdoswin();
