// What the tty line and the network line share: the receive thread that stands in for the receive
// interrupt, its wake-up pipe, and gone() and last_error() (line/line.h has the contract).
//
// A line built on this writes receive_loop(): it runs on the thread from start_bursts() until
// stopping_ is set or the line has gone, and watches wake_read() beside its descriptor, so that
// wake() (stop, RTS on) ends its wait. Its destructor calls stop() while its own members still live.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "host/owned_fd.h"
#include "host/system.h"
#include "line/line.h"

namespace host {

// "PATH: the port has gone (CAUSE)".
inline std::string gone_text(const std::string& name, const std::string& cause) {
    return name + ": the port has gone (" + cause + ")";
}

class ReceivingLine : public Line {
  public:
    void start(Receiver receive) override {
        start_bursts([receive = std::move(receive)](const std::uint8_t* bytes, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) receive(bytes[i]);
            return read_chunk;
        });
    }

    void start_bursts(Bursts receive) override {
        stop();
        receive_ = std::move(receive);
        stopping_ = false;
        thread_ = signal_quiet_thread([this] { receive_loop(); });
    }

    void stop() override {
        if (!thread_.joinable()) return;
        stopping_ = true;
        wake();
        thread_.join();
    }

    bool gone() const override { return gone_; }

    std::string last_error() const override {
        std::lock_guard<std::mutex> lock(error_mutex_);
        return error_;
    }

  protected:
    static constexpr std::size_t read_chunk = 4096;

    ReceivingLine(OwnedFd wake_read, OwnedFd wake_write)
        : wake_read_(std::move(wake_read)), wake_write_(std::move(wake_write)) {}

    virtual void receive_loop() = 0;

    void set_error(const std::string& text) {
        std::lock_guard<std::mutex> lock(error_mutex_);
        error_ = text;
    }

    void wake() {
        char c = 1;
        while (write(wake_write_.get(), &c, 1) < 0 && errno == EINTR) {
        }
    }

    void drain_wake() {
        char buf[16];
        while (read(wake_read_.get(), buf, sizeof buf) > 0) {
        }
    }

    int wake_read() const { return wake_read_.get(); }

    // RTS off holds the receive thread's reading, so that the kernel's buffer (and over a network
    // TCP's window) holds the peer back. Only a receive thread that waits without reading needs
    // waking when reading may go on; one that has not stopped reading yet reads on by itself.
    void hold_reading(bool held) {
        bool parked = false;
        {
            std::lock_guard<std::mutex> lock(read_mutex_);
            reading_held_ = held;
            parked = reader_parked_;
        }
        if (!held && parked) wake();
    }

    // The receive thread, before each poll: POLLIN, or nothing while reading is held (the thread
    // then waits, parked, for a wake-up).
    short poll_events() {
        std::lock_guard<std::mutex> lock(read_mutex_);
        reader_parked_ = reading_held_;
        return reading_held_ ? 0 : POLLIN;
    }

    // `read()` unless reading is held (then nothing); taken together with the test, so that once
    // hold_reading(true) has returned no new read starts.
    template <typename Read>
    std::optional<ssize_t> read_unless_held(Read read) {
        std::lock_guard<std::mutex> lock(read_mutex_);
        if (reading_held_) return std::nullopt;
        return read();
    }

    std::atomic<bool> gone_{false};
    std::atomic<bool> stopping_{false};
    Bursts receive_;

  private:
    const OwnedFd wake_read_;
    const OwnedFd wake_write_;
    std::thread thread_;
    mutable std::mutex error_mutex_;
    std::string error_;
    std::mutex read_mutex_;
    bool reading_held_ = false;   // RTS off
    bool reader_parked_ = false;  // the receive thread waits without reading, for hold_reading(false)
};

}  // namespace host
