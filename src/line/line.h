// A serial line: one end of an RS-232 cable, 8 data bits, no parity, 1 stop bit.
//
// The serial drivers sit on top of this. Three kinds exist: a termios device (a real port or a
// pseudo-terminal, here), a TCP connection to a networked serial server (line/line_net.h) and the
// in-process cable to the simulated unit (sim/inprocess.h). Which one a COM setting names is decided
// above them (mx40c/com_line.h).
//
// Every line raises host::line_input_wakeup() (host/clock.h) after it has handed received bytes to
// its receiver and when it has gone, so that a wait for input can sleep until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/clock.h"

namespace host {

class Line {
  public:
    using Receiver = std::function<void(std::uint8_t)>;
    // Takes a burst of received bytes, in order, and says how many it can take in the next burst
    // without losing any: the line never hands on more than that at once (it reads no more, and
    // the rest waits in the kernel or the cable). Called with n == 0 it only says how many.
    using Bursts = std::function<std::size_t(const std::uint8_t* bytes, std::size_t n)>;

    virtual ~Line() = default;

    // Sets the bit rate. False when the line cannot take it; last_error() says why.
    virtual bool set_rate(std::uint32_t bps) = 0;
    virtual void set_dtr(bool on) = 0;
    // RTS off tells the peer to stop sending.
    virtual void set_rts(bool on) = 0;
    // The peer's CTS: on while it can take data.
    virtual bool cts() = 0;
    // True while the transmit buffer has room for one more byte.
    virtual bool tx_ready() = 0;
    // Queues one byte for sending. False when the line has gone (a pulled USB adapter).
    virtual bool write_byte(std::uint8_t byte) = 0;
    // How many bytes may be queued now, one after the other, as if cts() and tx_ready() had been
    // found on before each of them; 0 when not even one. Looked at right after cts() found CTS on.
    virtual std::size_t tx_room() { return tx_ready() ? 1 : 0; }
    // Queues `n` bytes, at most what tx_room() said, in one go. False when the line has gone or a
    // byte could not be queued; how many went is then unknown.
    virtual bool write_bytes(const std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!write_byte(data[i])) return false;
        return true;
    }
    // While gathering is on, bytes queued by write_byte() and write_bytes() may be kept back and go
    // out several in one write: when what tx_room() allowed is used up, at flush(), and when
    // gathering is turned off. Nothing is ever kept beyond what the last look allowed, so what goes
    // out after CTS drops stays within the look-ahead. A line whose writes cost nothing ignores it.
    virtual void set_gathering(bool on) { (void)on; }
    // Sends what gathering kept back. False when it could not go (last_error() says why).
    virtual bool flush() { return true; }
    // The drivers' pause of `ms` between two looks for room to send, through the host clock (a test
    // clock makes it instant). A line that can tell when room comes (the in-process cable) ends it
    // as soon as cts() and tx_room() would find room; it never ends early otherwise, so counted looks
    // still last as long as ever when no room comes.
    virtual void pause_for_room(unsigned ms) { delay_ms(ms); }
    // A driver's wait for room to send: up to `ms` looks (cts(), then tx_room()), each that finds
    // none followed by a pause of 1 ms; true as soon as one finds room, or the line has gone (the
    // send then fails and says why), false when all found none.
    // That is how it goes under a test clock, and on a line that cannot tell when room comes. A line
    // that can makes it one wait of as long, which ends when room has come (on a line that empties
    // at a known rate, when a batch of room has come, so that a stream goes out in batches rather
    // than a byte per wake-up), and never early otherwise: silence still lasts the whole wait.
    virtual bool wait_for_room(unsigned ms) {
        for (unsigned look = 0; look < ms; ++look) {
            if ((cts() && tx_room() > 0) || gone()) return true;
            pause_for_room(1);
        }
        return false;
    }
    // Starts handing every received byte, at once and in order, to `receive` on the line's own
    // thread (it stands in for the receive interrupt).
    virtual void start(Receiver receive) = 0;
    // The same, a burst at a time: as many bytes as came together and `receive` can take, so that a
    // fast stream costs one call (one lock of the driver's) per burst rather than per byte. A line
    // that has no bursts of its own hands on one byte at a time.
    virtual void start_bursts(Bursts receive) {
        start([receive = std::move(receive)](std::uint8_t byte) { receive(&byte, 1); });
    }
    // Stops reception; after it returns the receiver is never called again.
    virtual void stop() = 0;
    // True once the line has gone for good (a pulled adapter, a peer that hung up): nothing more will
    // be received and every send fails. last_error() then says why. A line that cannot vanish never
    // reports it.
    virtual bool gone() const { return false; }
    // The text of the last failure, naming the device, the call and the cause.
    virtual std::string last_error() const = 0;
    // True for a pseudo-terminal opened without a pace of its own: it sends as fast as the program
    // behind it reads, so a send that finds no room names that program, not the unit, as the cause.
    virtual bool unpaced_pty() const { return false; }
};

// The last byte for the far end when a fatal signal ends the program (SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGINT; host/system.h): while one is set (0 to 255), the open tty line drops what it
// still holds to send, sends that byte, gives it about 100 ms to leave (never more, so a line that
// does not drain cannot hold the program up) and only then gets its settings back. -1, the start,
// sends nothing. A far end behind a relay never hears that the program has gone (socat and ser2net
// pass no hang-up); this is what it hears instead. A network line sends it to its socket (IAC
// doubled over Telnet), which the kernel delivers after the program has ended. The in-process cable
// ignores it: its far end ends with the program.
void set_byte_on_signal(int byte);
// What set_byte_on_signal set: a byte 0 to 255, or -1 for none. Async-signal-safe, for each line's
// signal cleanup.
int byte_on_signal();
// A line's signal cleanup says that the byte went (so that the trace can show it), and the trace
// asks. Async-signal-safe.
void note_byte_sent_on_signal();
bool byte_sent_on_signal();

// Whether the last line that could not be used was in use by another program: a port another
// program holds (its lock or its exclusive flag), or a networked server that closed the connection
// before it had sent a byte or after words that say the port is already in use (a server that serves
// one client at a time). Cleared by every line that opens. For a program that tells a busy unit from one it
// cannot reach (mx40gang).
bool line_found_busy();
void note_line_busy(bool busy);

}  // namespace host
