// What every kind of line shares across the program: the byte a fatal signal sends the far end, and
// whether the last line that could not be used was busy.
#include "line/line.h"

#include <atomic>

namespace host {

namespace {

std::atomic<int> Signal_byte{-1};  // lock-free, as the signal handlers read it
std::atomic<bool> Signal_byte_sent{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> Line_busy{false};  // set on the opening thread or a line's receive thread

}  // namespace

void set_byte_on_signal(int byte) {
    Signal_byte.store(byte >= 0 && byte <= 255 ? byte : -1);
}

int byte_on_signal() {
    return Signal_byte.load();
}

void note_byte_sent_on_signal() {
    Signal_byte_sent.store(true);
}

bool byte_sent_on_signal() {
    return Signal_byte_sent.load();
}

bool line_found_busy() {
    return Line_busy.load();
}

void note_line_busy(bool busy) {
    Line_busy.store(busy);
}

}  // namespace host
