// The controlling terminal, shared by the keyboard, direct console output and the ways out.
// Internal to the host layer.
#pragma once

namespace host {

// The controlling terminal (/dev/tty), opened once with O_NOCTTY; -1 when there is none. Opening it
// records its settings as the original ones that every restore puts back.
int tty_fd();
// Writes all of the bytes to the terminal; dropped when there is none.
void tty_write(const char* bytes, unsigned long size);
// Tells the modes apart for the ways out: true after term_command_mode, false after term_line_mode.
void tty_reapply_mode();  // SIGCONT: command mode again if it was asked for; signal-safe

}  // namespace host
