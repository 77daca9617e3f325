// The transmit window of a termios line: how many bytes may be written before CTS and the kernel's
// output queue are looked at again.
//
// The kernel does not watch CTS for us (CRTSCTS stays off), so what has been written may still go
// out after the peer has dropped CTS. That tail is kept to what a 16550A's FIFO would send: a look
// that finds CTS on with `queued` bytes in the output queue lets 16 - queued more bytes be written,
// so that no more than 16 bytes ever go out after the last look that found CTS on. Between looks
// the window only shrinks, as bytes are written; the queue draining meanwhile is noticed at the next
// look. So a burst costs two ioctls per 16 bytes instead of a TIOCMGET and a TIOCOUTQ per byte.
//
// Pure bookkeeping, no I/O: the line makes the looks and tells the window what they found.
#pragma once

#include <cstddef>

namespace host {

class TxWindow {
  public:
    static constexpr std::size_t look_ahead = 16;

    // A look: CTS (on for a line without modem lines) and the bytes then in the output queue.
    void looked(bool cts, std::size_t queued) {
        cts_ = cts;
        room_ = cts && queued < look_ahead ? look_ahead - queued : 0;
        fresh_ = true;
    }
    // `n` bytes written, at most room().
    void sent(std::size_t n) {
        room_ = n < room_ ? room_ - n : 0;
        fresh_ = false;
    }
    // Before any look, and after a line change that voids what was seen.
    void forget() {
        cts_ = false;
        room_ = 0;
        fresh_ = false;
    }

    bool cts() const { return cts_; }
    std::size_t room() const { return room_; }
    // True when the window is shut and the last look was made since the last write: a new look now
    // could find no more (the caller pauses first).
    bool just_looked() const { return fresh_; }
    // The next look is the caller's to make: the window was shut and a pause has passed.
    void stale() { fresh_ = false; }

  private:
    bool cts_ = false;
    std::size_t room_ = 0;
    bool fresh_ = false;
};

}  // namespace host
