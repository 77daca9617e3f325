// The connect sequence, which the shell runs at start-up and the dispatcher before each command
// that uses the link where the program's table asks for it.
#pragma once

#include <cstdint>

// The connect sequence: remote mode, version, status. mode 0 at start-up (pause, discard, "WAIT"),
// mode 1 silently. Returns a result code.
std::uint16_t remote_on(int mode);
