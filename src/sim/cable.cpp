#include "sim/cable.h"

#include <algorithm>
#include <bit>

#include "host/clock.h"
#include "host/system.h"
#include "sim/numbers.h"

namespace sim {
namespace {

constexpr std::size_t paced_fifo = 16;       // a 16550A's transmit FIFO
constexpr std::size_t unpaced_fifo = 4096;   // far more than a driver ever waits on
constexpr std::size_t unit_fifo = 1u << 16;  // the unit's transmit FIFO unpaced
// Paced, the unit's transmit FIFO, and what the receive thread hands on per wake-up: two runs, so
// that the unit, the receive thread and the controller each wake once per 32 bytes (8 ms at
// 38400 bit/s), while RTS off still stops the unit within a run.
constexpr std::size_t paced_unit_fifo = 32;
constexpr std::size_t chunk = 4096;  // bytes the receive thread takes at a time unpaced
// The most handed on at once: what a 16550A's receive FIFO holds, so that RTS off, or an ESC the
// controller has sent, stops the unit's bytes within 16 as on a real line.
constexpr std::size_t longest_run = 16;
constexpr std::uint8_t esc = 0x1B;
constexpr int spins = 64;  // looks before the unit sleeps, unpaced
constexpr auto spin_time = std::chrono::microseconds(50);

}  // namespace

Cable::Cable(const Config& config)
    : config_(config),
      fifo_size_(config.paced ? paced_fifo : unpaced_fifo),
      unit_fifo_(config.paced ? paced_unit_fifo : unit_fifo),
      ring_mask_(std::bit_ceil(config.unit_queue + fifo_size_) - 1),
      byte_duration_(byte_duration(9600)),
      in_bytes_(ring_mask_ + 1),
      in_arrives_(config.paced ? ring_mask_ + 1 : 0),
      in_byte_duration_(byte_duration_) {}

Cable::~Cable() {
    stop();
    close();
}

bool Cable::set_rate(std::uint32_t bps) {
    if (bps == 0) return false;
    in_byte_duration_ = byte_duration(bps);
    std::lock_guard lock(m_);
    byte_duration_ = in_byte_duration_;
    return true;
}

void Cable::set_dtr(bool on) {
    std::lock_guard lock(m_);
    dtr_ = on;
}

void Cable::set_rts(bool on) {
    std::lock_guard lock(m_);
    rts_.store(on);
    if (on && pump_waiting_) pump_cv_.notify_one();
}

// --- the controller's end ---

std::size_t Cable::in_flight(TimePoint now) const {
    if (!config_.paced) return 0;
    const std::size_t head = in_head_.load();
    std::size_t n = 0;
    for (std::size_t i = in_tail_.load(); i != head && in_arrives_[(i - 1) & ring_mask_] > now; --i) ++n;
    return n;
}

std::size_t Cable::queued() {
    const std::size_t tail = in_tail_.load(std::memory_order_relaxed);
    if (tail - seen_head_ >= config_.unit_queue || config_.paced) seen_head_ = in_head_.load();
    return tail - seen_head_;
}

bool Cable::fifo_has_room(TimePoint now) {
    return queued() < config_.unit_queue + fifo_size_ && in_flight(now) < fifo_size_;
}

bool Cable::cts() {
    if (config_.cts_off || held(Clock::now())) return false;
    if (!config_.paced) return queued() < config_.unit_queue;
    return queued() - in_flight(Clock::now()) < config_.unit_queue;
}

bool Cable::tx_ready() {
    return !closed_.load() && fifo_has_room(config_.paced ? Clock::now() : TimePoint{});
}

// Publishes the bytes written up to `tail` and wakes the unit if it sleeps for them. Paced, a unit
// that sleeps until bytes already on their way arrive is left to wake then: these come after them.
void Cable::hand_to_unit(std::size_t tail) {
    in_tail_.store(tail);  // sequentially consistent with the look at unit_sleeping_
    if (config_.paced ? unit_waits_for_input_.load() : unit_sleeping_.load()) {
        std::lock_guard lock(m_);
        unit_cv_.notify_one();
    }
}

bool Cable::write_byte(std::uint8_t byte) {
    while (!closed_.load()) {
        const TimePoint now = config_.paced ? Clock::now() : TimePoint{};
        if (fifo_has_room(now)) {
            const std::size_t tail = in_tail_.load();
            in_bytes_[tail & ring_mask_] = byte;
            if (config_.paced) {
                last_arrival_ = std::max(now, last_arrival_) + in_byte_duration_;
                in_arrives_[tail & ring_mask_] = last_arrival_;
            }
            if (byte == esc) esc_written_.fetch_add(1);
            hand_to_unit(tail + 1);
            return true;
        }
        // Full: paced, room comes with time; otherwise when the unit takes bytes (looked at every
        // millisecond: the driver tests tx_ready() first and so does not normally wait here).
        std::unique_lock lock(m_);
        room_cv_.wait_for(lock, config_.paced ? in_byte_duration_ : std::chrono::milliseconds(1),
                          [&] { return closed_.load(); });
    }
    return false;
}

std::size_t Cable::tx_room() {
    if (config_.cts_off || held(Clock::now()) || closed_.load()) return 0;
    if (config_.paced) {
        if (!cts()) return 0;
        const std::size_t flying = in_flight(Clock::now());
        const std::size_t q = queued();
        const std::size_t ring_room =
            q < config_.unit_queue + fifo_size_ ? config_.unit_queue + fifo_size_ - q : 0;
        return std::min(flying < fifo_size_ ? fifo_size_ - flying : 0, ring_room);
    }
    const std::size_t q = queued();
    return q < config_.unit_queue ? config_.unit_queue - q : 0;
}

TimePoint Cable::fifo_down_to(std::size_t keep) const {
    const std::size_t tail = in_tail_.load();
    return in_arrives_[(tail - keep - 1) & ring_mask_];
}

bool Cable::wait_for_room(TimePoint until, std::size_t want) {
    want = std::clamp<std::size_t>(want, 1, fifo_size_);
    std::unique_lock lock(m_);
    bool ready = false;
    while (!closed_.load()) {
        const bool cts_on = cts();
        if (cts_on && tx_room() >= want) {
            ready = true;
            break;
        }
        const TimePoint now = Clock::now();
        if (now >= until) break;
        // CTS off: the unit taking bytes or letting go of its hold wakes the wait. Paced with CTS on,
        // room comes as the FIFO's bytes reach the unit, at times already known.
        TimePoint wake = until;
        const std::size_t keep = fifo_size_ - want;
        if (cts_on && config_.paced && in_flight(now) > keep) wake = std::min(wake, fifo_down_to(keep));
        // A hold for a time ends by the clock.
        const TimePoint hold_ends{Clock::duration(hold_until_.load())};
        if (!cts_on && hold_ends > now) wake = std::min(wake, hold_ends);
        controller_waits_for_cts_.store(!cts_on);
        room_cv_.wait_until(lock, wake);
    }
    controller_waits_for_cts_.store(false);
    return ready;
}

void Cable::wake_room_wait() {
    // Only the first change after the wait began: the wait looks again and says so anew.
    if (!controller_waits_for_cts_.exchange(false)) return;
    std::lock_guard lock(m_);
    room_cv_.notify_all();
}

bool Cable::write_bytes(const std::uint8_t* data, std::size_t n) {
    // Byte by byte, each waiting for room, where the ring could not take them all now.
    if (config_.paced || n == 1 || queued() + n > config_.unit_queue + fifo_size_) {
        for (std::size_t i = 0; i < n; ++i)
            if (!write_byte(data[i])) return false;
        return true;
    }
    if (closed_.load()) return false;
    const std::size_t tail = in_tail_.load();
    std::uint64_t escs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        in_bytes_[(tail + i) & ring_mask_] = data[i];
        if (data[i] == esc) ++escs;
    }
    if (escs != 0) esc_written_.fetch_add(escs);
    hand_to_unit(tail + n);
    return true;
}

void Cable::start(Receiver receive) {
    stop();
    std::lock_guard lock(m_);
    receiver_ = std::move(receive);
    pump_stop_ = false;
    pump_thread_ = host::signal_quiet_thread([this] { pump(); });
}

void Cable::stop() {
    {
        std::lock_guard lock(m_);
        pump_stop_ = true;
        pump_cv_.notify_one();
    }
    if (!pump_thread_.joinable()) return;
    if (pump_thread_.get_id() == std::this_thread::get_id()) {
        // Called from the receiver itself: the thread ends when the receiver returns.
        pump_thread_.detach();
        return;
    }
    pump_thread_.join();
}

void Cable::close() {
    std::lock_guard lock(m_);
    closed_.store(true);
    unit_cv_.notify_all();
    room_cv_.notify_all();
    pump_cv_.notify_all();
}

void Cable::wake_unit() {
    if (unit_sleeping_.load()) unit_cv_.notify_one();
}

void Cable::wake_pump() {
    // With nothing to hand over the receive thread would only look and sleep again: a binary load
    // full of 1Bh data bytes would otherwise wake it for every one of them.
    if (pump_waiting_ && (!outbound_.empty() || !pending_.empty())) pump_cv_.notify_one();
}

void Cable::pump() {
    // The receiver is asked outside the lock, as every time: it takes locks of its own (the driver's
    // "interrupts disabled"), which its thread holds while it drives RTS, and so this lock too.
    std::size_t room = receiver_(nullptr, 0);
    std::unique_lock lock(m_);
    TimePoint last_delivery{};
    const auto ready = [&] {
        return pump_stop_ || (may_send() && (!outbound_.empty() || !pending_.empty()));
    };
    // Hands on the pending bytes in runs, each only while the unit may send; how many went.
    const auto hand_on = [&] {
        std::size_t given = 0;
        while (given < pending_.size() && may_send() && drops_.load() == pending_drops_) {
            const std::size_t n =
                std::min({pending_.size() - given, longest_run, std::max<std::size_t>(room, 1)});
            room = receiver_(pending_.data() + given, n);
            given += n;
        }
        return given;
    };
    while (true) {
        const bool idle = !ready();
        pump_waiting_ = true;
        pump_cv_.wait(lock, ready);
        pump_waiting_ = false;
        if (pump_stop_) break;
        if (drops_.load() != pending_drops_) pending_.clear();  // the unit dropped its output
        if (pending_.empty()) {
            pending_drops_ = drops_.load();
            if (outbound_.empty()) continue;
            const std::size_t n = std::min(outbound_.size(), config_.paced ? paced_unit_fifo : chunk);
            pending_.assign(outbound_.begin(), outbound_.begin() + static_cast<std::ptrdiff_t>(n));
            outbound_.erase(outbound_.begin(), outbound_.begin() + static_cast<std::ptrdiff_t>(n));
            wake_unit();
        }
        if (config_.paced) {
            // Back to back, each byte comes one byte time after the one before it, whatever the
            // sleep overshot; after an idle line the first comes one byte time from now. They are
            // handed on together when the last of them is due.
            const TimePoint now = Clock::now();
            TimePoint due = last_delivery + byte_duration_;
            if (idle || due + 4 * byte_duration_ < now) due = now + byte_duration_;
            due += byte_duration_ * static_cast<int>(pending_.size() - 1);
            last_delivery = due;
            lock.unlock();
            std::this_thread::sleep_until(due);
        } else {
            lock.unlock();
        }
        const std::size_t given = hand_on();
        host::line_input_wakeup().raise();
        lock.lock();
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(given));
    }
    // Bytes taken but not handed over go back to the front of the FIFO for the next receiver.
    outbound_.insert(outbound_.begin(), pending_.begin(), pending_.end());
    pending_.clear();
}

// --- the unit's end ---

TimePoint Cable::batch_arrives() {
    // As a UART's receive FIFO with its trigger level: once a few bytes can have come after the first,
    // whether or not they have been written yet (32 bytes at 38400 bit/s, 8 ms at slower rates).
    const std::size_t head = in_head_.load(std::memory_order_relaxed);
    const Clock::duration gather =
        std::min<Clock::duration>(byte_duration_ * 31, std::chrono::milliseconds(8));
    return in_arrives_[head & ring_mask_] + gather;
}

bool Cable::arrived(TimePoint now) {
    const std::size_t head = in_head_.load(std::memory_order_relaxed);
    if (head == seen_tail_) seen_tail_ = in_tail_.load();
    return head != seen_tail_ && (!config_.paced || in_arrives_[head & ring_mask_] <= now);
}

std::uint8_t Cable::take() {
    const std::size_t head = in_head_.load(std::memory_order_relaxed);
    const std::uint8_t byte = in_bytes_[head & ring_mask_];
    in_head_.store(head + 1, std::memory_order_release);
    if (byte == esc) ++esc_taken_;
    // A controller waiting for room is woken when half the queue is free and when all of it is: a
    // wake-up for every byte would cost a system call each and return it to a queue still full.
    const std::size_t left = seen_tail_ - (head + 1);
    if (left == config_.unit_queue / 2 || left == 0) host::line_output_wakeup().raise();
    if (config_.paced) wake_room_wait();
    return byte;
}

int Cable::read(TimePoint deadline) {
    // Unpaced, in a fast stream the next byte is a moment away: cheaper to look a few times than to
    // sleep and be woken for every window (two context switches for a few hundred bytes). Only in a
    // stream, though, and bounded by time: a unit that waits out its operation time in slices would
    // spin at every slice, and on a busy machine a yield can give the core away for long. Catching
    // up byte by byte with the controller would move the ring's position between the two cores for
    // every byte; letting a few gather first is cheaper for both. Paced, bytes come at known times
    // and the unit sleeps until then.
    if (!config_.paced && streaming_ && in_head_.load(std::memory_order_relaxed) == seen_tail_) {
        const TimePoint until = std::min(deadline, Clock::now() + spin_time);
        for (int i = 0;
             i < spins && in_tail_.load() - seen_tail_ < 16 && !closed_.load() && Clock::now() < until; ++i)
            std::this_thread::yield();
    }
    while (!closed_.load()) {
        const TimePoint now = config_.paced ? Clock::now() : TimePoint{};
        if (arrived(now)) {
            streaming_ = true;
            return take();
        }
        streaming_ = false;
        if (Clock::now() >= deadline) return timed_out;
        std::unique_lock lock(m_);
        unit_sleeping_.store(true);
        // Said before the look at what is on its way, so that a byte written after the look is
        // never missed: either it is seen here, or its writer sees this and wakes the wait.
        unit_waits_for_input_.store(true);
        const bool on_its_way = in_head_.load() != in_tail_.load();
        if (on_its_way && config_.paced) unit_waits_for_input_.store(false);
        if (!arrived(Clock::now()) && !closed_.load()) {
            // Paced, bytes on their way are waited for a FIFO's worth at a time, as a UART's
            // receive FIFO gathers them; they keep the times they came.
            TimePoint until = deadline;
            if (config_.paced && on_its_way) until = std::min(until, batch_arrives());
            unit_cv_.wait_until(lock, until);
        }
        unit_waits_for_input_.store(false);
        unit_sleeping_.store(false);
    }
    return closed;
}

bool Cable::input_waiting() {
    return arrived(Clock::now());
}

std::size_t Cable::write(const std::uint8_t* data, std::size_t n, bool stop_on_input) {
    std::unique_lock lock(m_);
    // Sending again deals with the ESCs taken so far. The receive thread may be waiting for just
    // that, with the FIFO full: wake it, or the unit would wait for room that never comes.
    esc_handled_.store(esc_taken_);
    // A status line is not broken off by an ESC that comes while it goes out: the unit could not
    // look at the ESC before the line is out, and the receive thread holds back for ESCs.
    replying_.store(!stop_on_input);
    wake_pump();
    std::size_t sent = 0;
    while (sent < n && !closed_.load()) {
        if (stop_on_input && arrived(Clock::now())) break;
        if (outbound_.size() < unit_fifo_) {
            const std::size_t k = std::min(n - sent, unit_fifo_ - outbound_.size());
            outbound_.insert(outbound_.end(), data + sent, data + sent + k);
            sent += k;
            wake_pump();
            continue;
        }
        unit_sleeping_.store(true);
        if (!stop_on_input) {
            unit_cv_.wait(lock);
        } else if (!arrived(Clock::now())) {
            const std::size_t head = in_head_.load();
            if (config_.paced && head != in_tail_.load()) {
                unit_cv_.wait_until(lock, in_arrives_[head & ring_mask_]);
            } else {
                unit_waits_for_input_.store(true);
                if (!arrived(Clock::now())) unit_cv_.wait(lock);
                unit_waits_for_input_.store(false);
            }
        }
        unit_sleeping_.store(false);
    }
    replying_.store(false);
    return sent;
}

void Cable::drop_output() {
    std::lock_guard lock(m_);
    outbound_.clear();
    drops_.fetch_add(1);
    esc_handled_.store(esc_taken_);
    wake_pump();
}

void Cable::escapes_were_data() {
    std::lock_guard lock(m_);
    esc_handled_.store(esc_taken_);
    wake_pump();
}

void Cable::hold_off(bool on) {
    hold_.store(on);
    if (!on) wake_room_wait();
}

void Cable::hold_off_for(Clock::duration d) {
    hold_until_.store((Clock::now() + d).time_since_epoch().count());
}

bool Cable::pause_until(TimePoint deadline) {
    std::unique_lock lock(m_);
    unit_cv_.wait_until(lock, deadline, [&] { return closed_.load(); });
    return !closed_.load();
}

Clock::duration Cable::byte_time() {
    if (!config_.paced) return Clock::duration::zero();
    std::lock_guard lock(m_);
    return byte_duration_;
}

bool Cable::is_closed() {
    return closed_.load();
}

}  // namespace sim
