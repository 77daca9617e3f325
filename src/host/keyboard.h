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

#include <atomic>
#include <functional>

#include "host/clock.h"

namespace host {

class KeyboardBackend {
  public:
    virtual ~KeyboardBackend() = default;
    virtual bool key_waiting() = 0;
    virtual int key_read() = 0;  // 0..255; waits for a key; -1 when there is no keyboard at all
    // False when there is no keyboard at all (no terminal).
    virtual bool present() { return true; }
    // Told each time the host layer puts the terminal in command mode (true) or line mode (false).
    virtual void mode_changed(bool command_mode) { (void)command_mode; }
};

void set_keyboard_backend(KeyboardBackend* backend);  // nullptr: the real terminal

// Never waits. A key already typed is seen at once; the terminal itself is asked at most once a
// millisecond (a stream looks after every byte it sends), and in a fast stream the clock that
// times this is read only once in up to 16 looks. Those looks cost no call at all: a stream's
// look after every byte is then a load and a store.
bool key_waiting();
// Waits until a key is waiting, `ready()` holds, or `ms` milliseconds have passed; true when a key
// is waiting or ready() held. The real keyboard wakes the wait at the first byte the terminal sends
// and at every raise of `wakeup` (clock.h), so it costs nothing while nothing comes; without a
// terminal only `wakeup` and the time end it. With a test keyboard or a test clock it looks at both
// after every millisecond of the clock's time.
bool wait_key_or(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready);
int key_read();     // one key without echo; waits. -1 when there is no keyboard (no terminal)
void keys_flush();  // drop every waiting key
bool have_keyboard();

void term_command_mode();     // raw, no echo, non-blocking (no-op without a terminal)
void term_line_mode();        // the original settings, for a line read or a child shell
void term_restore();          // the original settings; safe to call from a signal handler
bool term_in_command_mode();  // the mode last asked for (command mode stays asked for across a line read)

// Turns the bytes a terminal sends into key codes: a lone ESC is 27 once no further byte has come
// within the wait; an escape sequence becomes 0 and then the code of the key, as DOS gives them
// (cursor up 0 72, F1 0 59, ...). Exposed so that the decoding can be tested with made-up timing.
class KeyDecoder {
  public:
    static constexpr unsigned escape_wait_ms = 40;

    void feed(unsigned char byte, unsigned long long now_ms);
    // Ends a pending ESC or unfinished sequence once its wait is over.
    void tick(unsigned long long now_ms);
    bool has_key() const { return count_ > 0; }
    int next_key();                                // -1 when none
    bool pending() const { return seq_len_ > 0; }  // an ESC is waiting for the rest of a sequence
    unsigned long long deadline_ms() const { return deadline_; }
    void clear();

  private:
    void push(int code);
    void finish_sequence();
    void give_up_sequence();

    unsigned char seq_[16] = {};
    int seq_len_ = 0;
    unsigned long long deadline_ = 0;
    int keys_[64] = {};
    int head_ = 0;
    int count_ = 0;
};

// ---- the look for a key without a call

namespace key_look {
// How many looks more the real keyboard answers "none" without looking: it has just found nothing
// and the clock has not moved since. Zero whenever a test keyboard is set, a key may be waiting, or
// the terminal has been read. Only the thread that reads the keys uses it; atomic so that setting
// a keyboard from elsewhere is no race.
extern std::atomic<unsigned> quick_noes;
bool key_waiting_looked();
}  // namespace key_look

inline bool key_waiting() {
    const unsigned left = key_look::quick_noes.load(std::memory_order_relaxed);
    if (left == 0) return key_look::key_waiting_looked();
    key_look::quick_noes.store(left - 1, std::memory_order_relaxed);
    return false;
}

}  // namespace host
