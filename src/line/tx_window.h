// The transmit window of a serial line: how many bytes may be written before what decides it (CTS,
// and the bytes still queued to go out) is looked at again.
//
// A look that finds CTS on with `queued` bytes still to go opens the window to size - queued more,
// so that no more than `size` bytes are ever queued after the last look that found CTS on. Between
// looks the window only shrinks, as bytes are written; what has gone out meanwhile is noticed at the
// next look. So a burst costs one look per window instead of one per byte.
//
// What a window of 16 bytes promises depends on what holds the queue back when CTS drops. Where the
// kernel and the UART do (CRTSCTS on a real port), nothing more is written after the look and what
// the UART's transmit FIFO already holds still goes: at most the FIFO's 16 bytes on a 16550A. Where
// nothing does, the window is the promise itself: the queue a look measures (the kernel's output
// queue, or a line's own count of bytes still in transit at its rate) is what goes out after CTS
// drops, so `size` is what a unit can get after it has dropped CTS.
//
// Pure bookkeeping, no I/O: the line makes the looks and tells the window what they found.
#pragma once

#include <cstddef>

namespace host {

class TxWindow {
  public:
    static constexpr std::size_t uart_fifo = 16;  // a 16550A's transmit FIFO
    // Where a line that keeps its own pace refills its window: a 16550A interrupts for more when its
    // FIFO is empty while the shift register still sends the last byte, so the wake-up has that
    // byte's time (260 us at 38400) to refill. A window then goes out 15 bytes a wake-up, not 8.
    static constexpr std::size_t refill_at = 1;

    explicit TxWindow(std::size_t size = uart_fifo) : size_(size) {}

    // A look: CTS (on for a line without modem lines) and the bytes then still queued to go out.
    void looked(bool cts, std::size_t queued) {
        cts_ = cts;
        queued_ = queued;
        room_ = cts && queued < size_ ? size_ - queued : 0;
        fresh_ = true;
    }
    // `n` bytes written, at most room().
    void sent(std::size_t n) {
        room_ = n < room_ ? room_ - n : 0;
        queued_ += n;
        fresh_ = false;
    }
    // Before any look, and after a line change that voids what was seen.
    void forget() {
        cts_ = false;
        room_ = 0;
        queued_ = 0;
        fresh_ = false;
    }

    std::size_t size() const { return size_; }
    bool cts() const { return cts_; }
    std::size_t room() const { return room_; }
    // The bytes queued as far as this window knows: what the last look found, and what went since.
    std::size_t queued() const { return queued_; }
    // The bytes that must still go out before a look finds half the window free: what a line that
    // knows its rate sleeps for while the window is shut, so that a stream goes out half a window
    // at a time rather than a byte per wake-up, while the other half keeps the line busy.
    std::size_t to_go_for_half() const { return to_go_for(size_ / 2); }
    // The bytes that must still go out before no more than `left` are queued.
    std::size_t to_go_for(std::size_t left) const { return queued_ > left ? queued_ - left : 0; }
    // True when the window is shut and the last look was made since the last write: a new look now
    // could find no more (the caller pauses first).
    bool just_looked() const { return fresh_; }
    // The next look is the caller's to make: the window was shut and a pause has passed.
    void stale() { fresh_ = false; }

    // A line's tx_room(): what is left of the window, or, once it is used up, what a new look
    // (`look`, which calls looked()) finds. A look made a moment ago (by cts()) that found the window
    // shut would find the same now: then 0 without a look; the caller pauses, and its next call
    // looks again.
    template <typename Look>
    std::size_t room_after_look(Look&& look) {
        if (room_ > 0) return room_;
        if (!fresh_) look();
        if (room_ == 0) stale();
        return room_;
    }

  private:
    std::size_t size_;
    bool cts_ = false;
    std::size_t room_ = 0;
    std::size_t queued_ = 0;
    bool fresh_ = false;
};

}  // namespace host
