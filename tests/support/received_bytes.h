// What a line's receive thread has handed over, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "line/line.h"

class Received {
  public:
    // A byte at a time (Line::start).
    host::Line::Receiver receiver() {
        return [this](std::uint8_t byte) { take(&byte, 1); };
    }
    // A burst at a time (Line::start_bursts), always with room for a whole read.
    host::Line::Bursts bursts() {
        return [this](const std::uint8_t* bytes, std::size_t n) -> std::size_t {
            take(bytes, n);
            return 4096;
        };
    }
    // Waits (up to a generous 10 s) until `n` bytes have come.
    std::string wait_for(std::size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return bytes_.size() >= n; });
        return bytes_;
    }
    std::string now() {
        std::lock_guard<std::mutex> lock(m_);
        return bytes_;
    }

  private:
    void take(const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> lock(m_);
        bytes_.append(reinterpret_cast<const char*>(bytes), n);
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::string bytes_;
};
