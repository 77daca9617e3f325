#include "sim/cable.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::size_t paced_fifo = 16;          // a 16550A's transmit FIFO
constexpr std::size_t unpaced_fifo = 1u << 16;  // as far as the cable is concerned, unlimited
constexpr std::size_t chunk = 4096;             // bytes the receive thread takes at a time unpaced

Clock::duration duration_of_byte(std::uint32_t bps) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000ull / bps));
}

}  // namespace

Cable::Cable(const Config& config)
    : config_(config),
      fifo_size_(config.paced ? paced_fifo : unpaced_fifo),
      byte_duration_(duration_of_byte(9600)) {}

Cable::~Cable() {
    stop();
    close();
}

bool Cable::set_rate(std::uint32_t bps) {
    if (bps == 0) return false;
    std::lock_guard lock(m_);
    byte_duration_ = duration_of_byte(bps);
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

bool Cable::cts() {
    if (config_.cts_off) return false;
    std::lock_guard lock(m_);
    const std::size_t queued = inbound_.size() - in_flight(Clock::now());
    return !hold_ && queued < config_.unit_queue;
}

std::size_t Cable::in_flight(TimePoint now) const {
    if (!config_.paced) return 0;
    std::size_t n = 0;
    for (auto it = inbound_.rbegin(); it != inbound_.rend() && it->arrives > now; ++it) ++n;
    return n;
}

bool Cable::tx_ready() {
    std::lock_guard lock(m_);
    return !closed_ && in_flight(Clock::now()) < fifo_size_ &&
           inbound_.size() < config_.unit_queue + fifo_size_;
}

bool Cable::write_byte(std::uint8_t byte) {
    std::unique_lock lock(m_);
    while (!closed_) {
        const TimePoint now = Clock::now();
        if (in_flight(now) < fifo_size_ && inbound_.size() < config_.unit_queue + fifo_size_) {
            TimePoint arrives = TimePoint::min();
            if (config_.paced) arrives = std::max(now, last_arrival_) + byte_duration_;
            last_arrival_ = arrives;
            inbound_.push_back({byte, arrives});
            wake_unit();
            return true;
        }
        room_waiting_ = true;
        // Paced, room comes with time; otherwise when the unit reads.
        if (config_.paced)
            room_cv_.wait_until(lock, now + byte_duration_);
        else
            room_cv_.wait(lock);
        room_waiting_ = false;
    }
    return false;
}

void Cable::wake_unit() {
    if (unit_waiting_) unit_cv_.notify_one();
}

void Cable::start(Receiver receive) {
    stop();
    std::lock_guard lock(m_);
    receiver_ = std::move(receive);
    pump_stop_ = false;
    pump_thread_ = std::thread([this] { pump(); });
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
    closed_ = true;
    unit_cv_.notify_all();
    room_cv_.notify_all();
    pump_cv_.notify_all();
}

void Cable::pump() {
    std::unique_lock lock(m_);
    TimePoint last_delivery{};
    while (true) {
        pump_waiting_ = true;
        pump_cv_.wait(
            lock, [&] { return pump_stop_ || (may_send() && (!outbound_.empty() || !pending_.empty())); });
        pump_waiting_ = false;
        if (pump_stop_) break;
        if (pending_.empty()) {
            const std::size_t n = config_.paced ? 1 : std::min(outbound_.size(), chunk);
            pending_.assign(outbound_.begin(), outbound_.begin() + static_cast<std::ptrdiff_t>(n));
            outbound_.erase(outbound_.begin(), outbound_.begin() + static_cast<std::ptrdiff_t>(n));
            wake_unit();
        }
        const Receiver& receive = receiver_;
        if (config_.paced) {
            // The byte is on the wire now: it arrives one byte time after the one before it, or
            // after now when the line was idle.
            const TimePoint due = std::max(Clock::now(), last_delivery) + byte_duration_;
            last_delivery = due;
            lock.unlock();
            std::this_thread::sleep_until(due);
            receive(pending_[0]);
            lock.lock();
            pending_.clear();
            continue;
        }
        lock.unlock();
        std::size_t given = 0;
        while (given < pending_.size() && may_send()) receive(pending_[given++]);
        lock.lock();
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(given));
    }
    // Bytes taken but not handed over go back to the front of the FIFO for the next receiver.
    outbound_.insert(outbound_.begin(), pending_.begin(), pending_.end());
    pending_.clear();
}

int Cable::read(TimePoint deadline) {
    std::unique_lock lock(m_);
    while (!closed_) {
        const TimePoint now = Clock::now();
        if (arrived(now)) {
            const std::uint8_t byte = inbound_.front().byte;
            inbound_.pop_front();
            if (room_waiting_) room_cv_.notify_one();
            return byte;
        }
        if (now >= deadline) return timed_out;
        const TimePoint until = inbound_.empty() ? deadline : std::min(deadline, inbound_.front().arrives);
        unit_waiting_ = true;
        unit_cv_.wait_until(lock, until);
        unit_waiting_ = false;
    }
    return closed;
}

bool Cable::input_waiting() {
    std::lock_guard lock(m_);
    return arrived(Clock::now());
}

std::size_t Cable::write(const std::uint8_t* data, std::size_t n, bool stop_on_input) {
    std::unique_lock lock(m_);
    std::size_t sent = 0;
    while (sent < n && !closed_) {
        const TimePoint now = Clock::now();
        if (stop_on_input && arrived(now)) break;
        if (outbound_.size() < fifo_size_) {
            const std::size_t k = std::min(n - sent, fifo_size_ - outbound_.size());
            outbound_.insert(outbound_.end(), data + sent, data + sent + k);
            sent += k;
            if (pump_waiting_) pump_cv_.notify_one();
            continue;
        }
        unit_waiting_ = true;
        if (!stop_on_input || inbound_.empty())
            unit_cv_.wait(lock);
        else
            unit_cv_.wait_until(lock, inbound_.front().arrives);
        unit_waiting_ = false;
    }
    return sent;
}

void Cable::drop_output() {
    std::lock_guard lock(m_);
    outbound_.clear();
}

void Cable::hold_off(bool on) {
    std::lock_guard lock(m_);
    hold_ = on;
}

bool Cable::pause_until(TimePoint deadline) {
    std::unique_lock lock(m_);
    unit_cv_.wait_until(lock, deadline, [&] { return closed_; });
    return !closed_;
}

Clock::duration Cable::byte_time() {
    if (!config_.paced) return Clock::duration::zero();
    std::lock_guard lock(m_);
    return byte_duration_;
}

bool Cable::is_closed() {
    std::lock_guard lock(m_);
    return closed_;
}

}  // namespace sim
