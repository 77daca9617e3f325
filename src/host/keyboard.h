// The keyboard and the terminal modes.
//
// While a command runs the controlling terminal is in non-canonical, no-echo, non-blocking mode, so
// that a key can be looked at without waiting. Around every line read it is back in its original mode,
// and it is restored on every way out of the program. The keyboard is the controlling terminal even
// when standard input is a pipe; with no terminal no key is ever waiting.
//
// A cursor or function key arrives as an escape sequence; it is delivered as two codes, 0 and then a
// code, so that only a lone ESC (27) reads as the Escape key.
#pragma once

namespace host {

class KeyboardBackend {
public:
    virtual ~KeyboardBackend() = default;
    virtual bool key_waiting() = 0;
    virtual int key_read() = 0;  // 0..255; waits for a key; -1 when there is no keyboard at all
};

void set_keyboard_backend(KeyboardBackend* backend);  // nullptr: the real terminal

bool key_waiting();  // never waits
int key_read();      // one key without echo; waits. -1 when there is no keyboard (no terminal)
void keys_flush();   // drop every waiting key
bool have_keyboard();

void term_command_mode();  // raw, no echo, non-blocking (no-op without a terminal)
void term_line_mode();     // the original settings, for a line read or a child shell
void term_restore();       // the original settings; safe to call from a signal handler

}  // namespace host
