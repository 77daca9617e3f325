// Test doubles of the host layer: a console that records every byte per stream and feeds scripted
// prompt lines, a keyboard that plays back a queue of key codes, and a clock whose pauses only move
// virtual time. Each comes with a guard that installs it for the guard's lifetime.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/console.h"
#include "host/keyboard.h"

namespace testing_host {

// Records what the program writes, as encoded bytes, per stream and in the order written.
class RecordingConsole : public host::ConsoleBackend {
  public:
    struct Chunk {
        enum Kind { out, err, console, input } kind;
        std::string bytes;
    };

    void write(host::Stream stream, std::string_view bytes) override;
    void flush_out() override;
    bool read_line(char* buf, int size) override;

    // Prompt input: each line is handed out once, fgets style (a line longer than the buffer comes
    // out in pieces). add_line appends the '\n'; add_input takes the bytes as they are (a last line
    // without '\n' is what a file ending without a newline gives). When the script is used up,
    // read_line reports end of input.
    void add_line(std::string_view line);
    void add_input(std::string_view bytes);

    std::string out() const;      // bytes written to standard output
    std::string err() const;      // bytes written to standard error
    std::string console() const;  // bytes written straight to the console
    // Every stream interleaved in the order written (no input).
    std::string transcript() const;
    // What a terminal would show: the transcript with each prompt line that was read echoed in place.
    std::string screen() const;
    std::vector<Chunk> chunks() const;
    int flushes() const;
    // At each flush, whether the terminal was in command mode.
    std::vector<bool> flush_modes() const;
    int lines_read() const;        // read_line calls that returned a line
    bool input_exhausted() const;  // read_line was called with nothing left
    void clear();                  // forget the output (not the input script)

  private:
    void append(Chunk::Kind kind, std::string_view bytes);

    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::string input_;
    int flushes_ = 0;
    std::vector<bool> flush_modes_;
    int lines_read_ = 0;
    bool exhausted_ = false;
};

// Plays back a queue of key codes. With the queue empty no key is waiting, and key_read gives -1 at
// once (as with no keyboard) rather than hanging the test; empty_reads() tells how often that happened.
class ScriptedKeyboard : public host::KeyboardBackend {
  public:
    bool key_waiting() override;
    int key_read() override;
    bool present() override;
    void mode_changed(bool command_mode) override;

    void push(int code);
    void push_keys(std::initializer_list<int> codes);
    void push_text(std::string_view text);  // each byte as a key
    void set_present(bool present);         // false: behave as no terminal at all
    // Called when key_waiting() or key_read() finds the queue empty (e.g. to push a key later).
    void on_empty(std::function<void()> hook);

    std::size_t pending() const;
    int empty_reads() const;
    int keys_read() const;
    bool command_mode() const;           // the mode the host layer last asked for
    std::vector<bool> mode_log() const;  // every mode change in order (true: command mode)

  private:
    mutable std::mutex mutex_;
    std::deque<int> keys_;
    std::function<void()> on_empty_;
    bool present_ = true;
    bool command_mode_ = false;
    std::vector<bool> mode_log_;
    int empty_reads_ = 0;
    int keys_read_ = 0;
};

// Virtual milliseconds: sleep_ms moves the clock on without sleeping. Safe to use from several threads.
class FakeClock : public host::ClockBackend {
  public:
    explicit FakeClock(std::uint64_t start_ms = 0) : now_(start_ms) {}

    std::uint64_t now_ms() override;
    void sleep_ms(unsigned ms) override;

    void advance(std::uint64_t ms);
    void set_now(std::uint64_t ms);
    std::uint64_t slept_ms() const;  // the sum of every pause asked for
    int sleeps() const;
    // Called after each pause with the new time (e.g. to type a key 500 ms into a wait).
    void on_sleep(std::function<void(std::uint64_t now)> hook);
    // Each pause also yields the processor for real, so that another thread (the simulated unit)
    // gets to run while the code under test polls.
    void set_yield(bool yield);

  private:
    std::atomic<std::uint64_t> now_;
    std::atomic<std::uint64_t> slept_{0};
    std::atomic<int> sleeps_{0};
    std::atomic<bool> yield_{false};
    std::mutex hook_mutex_;
    std::function<void(std::uint64_t)> on_sleep_;
};

// Guards: install the double on construction, put the real one back on destruction.
struct ConsoleGuard {
    ConsoleGuard();
    ~ConsoleGuard();
    ConsoleGuard(const ConsoleGuard&) = delete;
    ConsoleGuard& operator=(const ConsoleGuard&) = delete;
    RecordingConsole console;
    host::Encoding saved_encoding;
};

struct KeyboardGuard {
    KeyboardGuard();
    ~KeyboardGuard();
    KeyboardGuard(const KeyboardGuard&) = delete;
    KeyboardGuard& operator=(const KeyboardGuard&) = delete;
    ScriptedKeyboard keyboard;
};

struct ClockGuard {
    explicit ClockGuard(std::uint64_t start_ms = 0);
    ~ClockGuard();
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;
    FakeClock clock;
};

// All three at once, for a test fixture: `testing_host::HostDoubles host;` then host.console...
struct HostDoubles {
    ConsoleGuard console_guard;
    KeyboardGuard keyboard_guard;
    ClockGuard clock_guard;
    RecordingConsole& console = console_guard.console;
    ScriptedKeyboard& keyboard = keyboard_guard.keyboard;
    FakeClock& clock = clock_guard.clock;
};

// Sets (or, with nullopt, unsets) an environment variable and puts the old value back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testing_host
