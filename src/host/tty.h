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
// The mode last asked for: command mode (raw, no echo, non-blocking) or the original one. Only
// noted; signal-safe.
void tty_note_command_mode(bool on);
bool tty_command_mode_noted();
// Puts the open terminal in command mode, or back in its original settings. Nothing without a
// terminal or before its settings are known. Signal-safe: no locks, no allocation.
void tty_apply_command_mode();
void tty_restore_original();
// SIGCONT: command mode again if it was asked for. Signal-safe.
void tty_reapply_mode();

}  // namespace host
