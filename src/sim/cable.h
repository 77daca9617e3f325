// The in-process cable between a controller and the simulated unit.
//
// Both directions are modelled. The controller's transmitter has a FIFO (16 bytes when paced, as a
// 16550A has; far larger when not): tx_ready() is true while it has room. Paced, every byte takes
// 10 bits at the line's rate to reach the far end. The unit has an input queue of its own; the
// controller sees CTS off while that queue is full, while the unit holds it off, or for good with
// the cts-off fault. The unit sends only while the controller's RTS is on (it stops within 16 bytes
// after RTS goes off; within one for a receiver that takes a byte at a time) unless it ignores RTS.
// Nothing is ever lost on the cable: a byte written while the unit's queue is full still reaches it.
//
// Unpaced, the unit and the controller each look a few times (at most 50 us) before they sleep while
// a stream flows, as the other is a moment away. Paced, nothing spins and nothing waits byte by byte: the
// controller's wait for room sleeps until half the FIFO is free (wait_for_room), the unit's wait for input
// until a few bytes can have arrived (8 ms of the line at most), and the receive thread hands on what the
// unit has sent up to 32 bytes at a time (the unit's transmit FIFO), each batch when its last byte is due, in
// runs of 16 while RTS is on. The bytes keep their times on the line, one byte time apart.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/port.h"

namespace sim {

class Cable : public UnitPort {
  public:
    // Takes a run of bytes from the unit and says how many it can take in the next run (at least 1
    // is handed on all the same).
    using Receiver = std::function<std::size_t(const std::uint8_t*, std::size_t)>;

    struct Config {
        bool paced = false;
        bool ignore_rts = false;  // the unit sends whatever RTS says
        bool cts_off = false;     // the controller never sees CTS on
        std::size_t unit_queue = 512;
    };

    explicit Cable(const Config& config);
    ~Cable() override;
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;

    // --- the controller's end ---
    bool set_rate(std::uint32_t bps);
    void set_dtr(bool on);
    void set_rts(bool on);
    bool cts();
    bool tx_ready();
    // Queues a byte. With the FIFO full it waits for room (the driver tests tx_ready() first, so it
    // does not normally wait); false only once the cable has been closed. cts(), tx_ready() and
    // write_byte() are called from one thread at a time (the driver's main flow).
    bool write_byte(std::uint8_t byte);
    // How many bytes may go now, one after the other, without CTS dropping or the FIFO filling:
    // unpaced, what the unit's queue still takes; paced, what the FIFO still takes.
    std::size_t tx_room();
    // Paced: waits until CTS is on and at least `want` bytes of room (at most a FIFO's worth) have
    // come, or until `until`; true when they have. Room comes as the FIFO's bytes reach the unit,
    // at times known already, and the wait sleeps until then; CTS comes back when the unit takes
    // a byte or lets go of its hold, which wakes it. (Unpaced, the unit raises
    // host::line_output_wakeup() as it frees its queue.)
    bool wait_for_room(TimePoint until, std::size_t want);
    // The FIFO's size: how much room a wait for a batch can ask for.
    std::size_t fifo_size() const { return fifo_size_; }
    // Queues `n` bytes, at most what tx_room() said, in one go: unpaced, the unit sees them all at
    // once. False only once the cable has been closed.
    bool write_bytes(const std::uint8_t* data, std::size_t n);
    // Starts the receive thread, which hands every byte from the unit to `receive`, in runs of at
    // most 16 bytes and of what `receive` last said it takes.
    void start(Receiver receive);
    // Stops it; afterwards `receive` is never called again. Bytes not yet handed over stay queued.
    void stop();
    // Ends the connection: the unit's reads and writes report closed, the controller's writes fail.
    void close();

    // --- the unit's end ---
    int read(TimePoint deadline) override;
    bool input_waiting() override;
    std::size_t write(const std::uint8_t* data, std::size_t n, bool stop_on_input) override;
    void drop_output() override;
    void hold_off(bool on) override;
    // CTS off until `d` from now, by the clock: the unit does not wait for it.
    void hold_off_for(Clock::duration d) override;
    void escapes_were_data() override;
    bool pause_until(TimePoint deadline) override;
    Clock::duration byte_time() override;
    bool is_closed() override;

  private:
    // The controller's side of the inbound ring (its own thread).
    std::size_t queued();
    std::size_t in_flight(TimePoint now) const;  // written, not yet at the unit (paced)
    bool fifo_has_room(TimePoint now);
    void hand_to_unit(std::size_t tail);
    // The unit's side (its own thread).
    bool arrived(TimePoint now);
    std::uint8_t take();
    // Paced, with the lock held: when the unit's wait for input should end, with bytes on their
    // way: once a few more can have arrived after the first (at most 8 ms later).
    TimePoint batch_arrives();
    // Paced, with the lock held: when the FIFO holds no more than `keep` bytes in flight.
    TimePoint fifo_down_to(std::size_t keep) const;
    // Wakes a controller that waits for CTS to come back.
    void wake_room_wait();
    // CTS held off by the unit, for good or for a time.
    bool held(TimePoint now) const {
        return hold_.load() || hold_until_.load() > now.time_since_epoch().count();
    }

    // The unit sends while RTS is on (or it ignores RTS) and no ESC from the controller waits for it;
    // a status line it is sending goes out whole all the same.
    bool may_send() const {
        return (rts_.load() || config_.ignore_rts) &&
               (esc_written_.load() == esc_handled_.load() || replying_.load());
    }
    void wake_unit();  // with the lock held
    // With the lock held, whenever may_send() or the FIFO may have changed; it wakes the receive
    // thread only when that has bytes to hand over.
    void wake_pump();
    void pump();

    const Config config_;
    const std::size_t fifo_size_;  // the controller's transmit FIFO
    const std::size_t unit_fifo_;  // the unit's transmit FIFO
    const std::size_t ring_mask_;

    std::mutex m_;
    std::condition_variable unit_cv_;  // the unit waits for input, room or the end
    std::condition_variable pump_cv_;  // the receive thread waits for bytes and RTS
    std::condition_variable room_cv_;  // the controller waits for room in its FIFO
    std::atomic<bool> closed_{false};
    std::atomic<bool> unit_sleeping_{false};
    std::atomic<bool> unit_waits_for_input_{false};  // asleep with nothing on its way to it
    std::atomic<bool> controller_waits_for_cts_{false};
    Clock::duration byte_duration_;  // with the lock held

    // Controller to unit: a ring with one writer (the controller) and one reader (the unit) that
    // holds the controller's FIFO, the wire and the unit's input queue, so that a fast stream costs
    // no lock per byte. Paced, every byte carries the time it reaches the unit.
    std::vector<std::uint8_t> in_bytes_;
    std::vector<TimePoint> in_arrives_;
    // The controller's half and the unit's half each on a cache line of its own; each side's last
    // look at the other's position is looked at again only when it matters, so that the two threads
    // do not fight over one cache line for every byte.
    alignas(64) std::atomic<std::size_t> in_tail_{0};  // next free place
    std::size_t seen_head_ = 0;
    TimePoint last_arrival_{};
    Clock::duration in_byte_duration_;                 // the controller's copy of the byte time
    alignas(64) std::atomic<std::size_t> in_head_{0};  // next byte for the unit
    std::size_t seen_tail_ = 0;
    bool streaming_ = false;  // the unit's last read found a byte waiting
    alignas(64) std::atomic<bool> hold_{false};
    std::atomic<Clock::rep> hold_until_{0};  // hold_off_for: CTS off until then (since the clock's epoch)
    bool dtr_ = true;

    // The unit looks at a received ESC before it sends another byte. Counts of the ESCs the
    // controller wrote, the unit took, and the unit has dealt with (it has dropped its output or
    // sent again since): nothing leaves the unit while one is written but not dealt with.
    std::atomic<std::uint64_t> esc_written_{0};
    std::uint64_t esc_taken_ = 0;
    std::atomic<std::uint64_t> esc_handled_{0};
    std::atomic<std::uint64_t> drops_{0};  // drop_output() calls: the receive thread forgets what it took
    std::atomic<bool> replying_{false};    // the unit is in write() without stop_on_input

    std::deque<std::uint8_t> outbound_;  // unit to controller: the unit's transmit FIFO
    std::atomic<bool> rts_{true};
    Receiver receiver_;
    std::thread pump_thread_;
    bool pump_stop_ = false;
    bool pump_waiting_ = false;
    std::vector<std::uint8_t> pending_;  // taken from the FIFO, not yet handed over
    std::uint64_t pending_drops_ = 0;    // drops_ when pending_ was taken
};

}  // namespace sim
