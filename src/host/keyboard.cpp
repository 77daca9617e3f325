#include "host/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "host/tty.h"

namespace host {

namespace key_look {
std::atomic<unsigned> quick_noes{0};
}  // namespace key_look

namespace {

std::atomic<KeyboardBackend*> g_keyboard{nullptr};
KeyDecoder g_decoder;  // the real keyboard's bytes; used by the main thread only

unsigned long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
           static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
}

// Reads what the terminal holds into the decoder; waits up to wait_ms (-1: for ever) for the first
// byte. False when the terminal has gone.
bool pull_bytes(int wait_ms) {
    const int fd = tty_fd_if_open();
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        if (!(p.revents & POLLIN)) return false;
    }
    unsigned char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;  // readable but empty: the terminal has hung up
    unsigned long long now = monotonic_ms();
    for (ssize_t i = 0; i < n; ++i) g_decoder.feed(buf[i], now);
    key_look::quick_noes.store(0, std::memory_order_relaxed);  // a key may be waiting now
    return true;
}

// Keys are read with the terminal in command mode; a read outside it switches for the read only.
struct RawForRead {
    bool switched = false;
    RawForRead() {
        if (!tty_command_mode_noted() && tty_fd_if_open() >= 0) {
            tty_apply_command_mode();
            switched = true;
        }
    }
    ~RawForRead() {
        if (switched) term_restore();
    }
};

// How often a look for a key may ask the terminal. A transfer looks for ESC after every byte it sends;
// a poll each time cost more than the transfer itself, and a key found a millisecond later is found
// as soon as any operator can tell.
constexpr long long key_look_interval_ns = 1'000'000;
// Even the clock costs as much as a byte's whole handling in a fast stream. Looks that come quicker
// than the clock moves skip it, for twice as many looks each time up to this many, so that a fast
// stream reads it once in 16 bytes; a loop that looks once a millisecond reads it at every look.
constexpr unsigned key_look_most_skipped = 16;
long long g_last_key_look_ns = 0;  // main thread only
unsigned g_key_look_skip = 0;      // looks to skip before the clock is read again (key_look::quick_noes)

bool key_look_due() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // a tick's precision is plenty, at a third of the cost
    const long long now = static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    if (now - g_last_key_look_ns < key_look_interval_ns) {
        g_key_look_skip = std::clamp(g_key_look_skip * 2, 1u, key_look_most_skipped);
        key_look::quick_noes.store(g_key_look_skip, std::memory_order_relaxed);
        return false;
    }
    g_key_look_skip = 0;
    g_last_key_look_ns = now;
    return true;
}

bool real_key_waiting() {
    if (g_decoder.has_key() || g_decoder.pending()) return true;  // only ever filled from a terminal
    if (!key_look_due() || tty_fd() < 0) return false;
    RawForRead raw;
    pull_bytes(0);
    return g_decoder.has_key() || g_decoder.pending();
}

// Set once the terminal has reported its end: a wait then no longer watches it, or it would wake at
// once for ever. Main thread only.
bool g_tty_ended = false;

bool real_wait_key_or(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready) {
    if (real_key_waiting()) return true;
    const std::uint64_t deadline = monotonic_ms() + ms;
    for (;;) {
        const unsigned long long now = monotonic_ms();
        const unsigned left = now >= deadline ? 0 : static_cast<unsigned>(deadline - now);
        const int fd = g_tty_ended ? -1 : tty_fd();
        switch (wait_real_ms(left, wakeup, ready, fd)) {
            case WaitEnd::ready:
                return true;
            case WaitEnd::time_up:
                return false;
            case WaitEnd::other_ended:
                g_tty_ended = true;
                break;
            case WaitEnd::other_readable: {
                RawForRead raw;
                if (!pull_bytes(0)) g_tty_ended = true;
                if (g_decoder.has_key() || g_decoder.pending()) return true;
                break;
            }
        }
    }
}

int real_key_read() {
    if (tty_fd() < 0) return -1;
    RawForRead raw;
    while (!g_decoder.has_key()) {
        if (g_decoder.pending()) {
            unsigned long long now = monotonic_ms();
            long long left = static_cast<long long>(g_decoder.deadline_ms()) - static_cast<long long>(now);
            if (left <= 0) {
                g_decoder.tick(now);
                continue;
            }
            if (!pull_bytes(static_cast<int>(left))) return -1;
            g_decoder.tick(monotonic_ms());
        } else if (!pull_bytes(-1)) {
            return -1;
        }
    }
    return g_decoder.next_key();
}

}  // namespace

// ---- the decoder

namespace {

// DOS's second code for the keys a terminal sends as escape sequences.
struct SequenceKey {
    const char* tail;  // the bytes after ESC
    int code;
};

constexpr SequenceKey sequence_keys[] = {
    {"[A", 72},    {"[B", 80},   {"[C", 77},   {"[D", 75},   {"OA", 72},   {"OB", 80},   {"OC", 77},
    {"OD", 75},    {"[H", 71},   {"[F", 79},   {"OH", 71},   {"OF", 79},   {"[1~", 71},  {"[4~", 79},
    {"[7~", 71},   {"[8~", 79},  {"[2~", 82},  {"[3~", 83},  {"[5~", 73},  {"[6~", 81},  {"OP", 59},
    {"OQ", 60},    {"OR", 61},   {"OS", 62},   {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62},
    {"[15~", 63},  {"[17~", 64}, {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68}, {"[23~", 133},
    {"[24~", 134}, {"[[A", 59},  {"[[B", 60},  {"[[C", 61},  {"[[D", 62},  {"[[E", 63},
};

bool sequence_complete(const unsigned char* seq, int len) {
    // seq[0] is ESC. ESC x (x not '[' or 'O') is Alt+x; ESC O x is one byte after O; ESC [ [ x is the
    // Linux console's F1..F5; otherwise a control sequence ends with a byte from 40h to 7Eh.
    if (len < 2) return false;
    if (seq[1] != '[' && seq[1] != 'O') return true;
    if (len < 3) return false;
    if (seq[1] == 'O') return true;
    if (seq[2] == '[') return len >= 4;
    unsigned char last = seq[len - 1];
    return len >= 3 && last >= 0x40 && last <= 0x7E;
}

}  // namespace

void KeyDecoder::push(int code) {
    if (count_ == static_cast<int>(sizeof keys_ / sizeof keys_[0])) return;  // typed far ahead: dropped
    keys_[(head_ + count_) % (sizeof keys_ / sizeof keys_[0])] = code;
    ++count_;
}

int KeyDecoder::next_key() {
    if (count_ == 0) return -1;
    int code = keys_[head_];
    head_ = (head_ + 1) % static_cast<int>(sizeof keys_ / sizeof keys_[0]);
    --count_;
    return code;
}

void KeyDecoder::clear() {
    seq_len_ = 0;
    head_ = 0;
    count_ = 0;
}

void KeyDecoder::finish_sequence() {
    int code = -1;
    for (const SequenceKey& k : sequence_keys) {
        int n = 0;
        while (k.tail[n] != '\0' && n + 1 < seq_len_ && static_cast<unsigned char>(k.tail[n]) == seq_[n + 1])
            ++n;
        if (k.tail[n] == '\0' && n + 1 == seq_len_) {
            code = k.code;
            break;
        }
    }
    // A key this table does not know still reads as a special key, never as ESC: 0, then its last byte.
    if (code < 0) code = seq_[seq_len_ - 1];
    push(0);
    push(code);
    seq_len_ = 0;
}

void KeyDecoder::give_up_sequence() {
    if (seq_len_ == 1) {
        push(27);
    } else {
        push(0);
        push(seq_[seq_len_ - 1]);
    }
    seq_len_ = 0;
}

void KeyDecoder::feed(unsigned char byte, unsigned long long now_ms) {
    if (seq_len_ > 0 && now_ms > deadline_) give_up_sequence();
    if (seq_len_ == 0) {
        if (byte == 27) {
            seq_[0] = byte;
            seq_len_ = 1;
            deadline_ = now_ms + escape_wait_ms;
        } else {
            push(byte);
        }
        return;
    }
    if (byte == 27 && seq_len_ == 1) {
        // ESC ESC: the first was a key of its own.
        push(27);
        deadline_ = now_ms + escape_wait_ms;
        return;
    }
    if (seq_len_ >= 2 && byte < 0x20) {
        // A control key (another ESC, Enter) cannot be part of the sequence: it ends it unfinished.
        give_up_sequence();
        feed(byte, now_ms);
        return;
    }
    // seq_len_ is 1.. sizeof seq_ - 1 here; the check says so to the compiler as well.
    if (seq_len_ < 1 || seq_len_ >= static_cast<int>(sizeof seq_)) {
        give_up_sequence();
        return;
    }
    seq_[seq_len_++] = byte;
    deadline_ = now_ms + escape_wait_ms;
    if (sequence_complete(seq_, seq_len_) || seq_len_ == static_cast<int>(sizeof seq_)) finish_sequence();
}

void KeyDecoder::tick(unsigned long long now_ms) {
    if (seq_len_ > 0 && now_ms >= deadline_) give_up_sequence();
}

// ---- the keyboard operations

void set_keyboard_backend(KeyboardBackend* backend) {
    g_keyboard.store(backend);
    key_look::quick_noes.store(0, std::memory_order_relaxed);  // every look asks the new keyboard
}

bool key_look::key_waiting_looked() {
    if (KeyboardBackend* k = g_keyboard.load()) return k->key_waiting();
    return real_key_waiting();
}

bool wait_key_or(unsigned ms, Wakeup& wakeup, const std::function<bool()>& ready) {
    if (g_keyboard.load() == nullptr && clock_is_real()) return real_wait_key_or(ms, wakeup, ready);
    for (unsigned waited = 0;; ++waited) {
        if (key_waiting() || ready()) return true;
        if (waited == ms) return false;
        delay_ms(1);
    }
}

int key_read() {
    if (KeyboardBackend* k = g_keyboard.load()) return k->key_read();
    return real_key_read();
}

void keys_flush() {
    if (KeyboardBackend* k = g_keyboard.load()) {
        while (k->key_waiting()) k->key_read();
        return;
    }
    const int fd = tty_fd();
    if (fd < 0) return;
    ::tcflush(fd, TCIFLUSH);
    g_decoder.clear();
}

bool have_keyboard() {
    if (KeyboardBackend* k = g_keyboard.load()) return k->present();
    return tty_fd() >= 0;
}

void term_command_mode() {
    tty_note_command_mode(true);
    if (KeyboardBackend* k = g_keyboard.load()) {
        k->mode_changed(true);
        return;
    }
    if (tty_fd() >= 0) {
        // Whatever way the program ends by exit, the terminal must not stay in command mode.
        static std::once_flag at_exit;
        std::call_once(at_exit, [] { std::atexit(term_restore); });
        tty_apply_command_mode();
    }
}

void term_line_mode() {
    tty_note_command_mode(false);
    if (KeyboardBackend* k = g_keyboard.load()) {
        k->mode_changed(false);
        return;
    }
    if (tty_fd() >= 0) term_restore();
}

void term_restore() {
    // Signal-safe: no locks, no allocation; the fd and settings were set up before.
    tty_restore_original();
}

bool term_in_command_mode() {
    return tty_command_mode_noted();
}

}  // namespace host
