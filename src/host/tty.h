// The controlling terminal, shared by the keyboard, direct console output and the ways out.
// Internal to the host layer.
#pragma once

namespace host {

// The controlling terminal (/dev/tty), opened once with O_NOCTTY; -1 when there is none. Opening it
// records its settings as the original ones that every restore puts back.
int tty_fd();
// The terminal if it has been opened, else -1; never opens it (for signal handlers).
int tty_fd_if_open();
// Writes all of the bytes to the terminal; dropped when there is none.
void tty_write(const char* bytes, unsigned long size);
// SIGCONT: command mode again if it was asked for. Signal-safe.
void tty_reapply_mode();

}  // namespace host
