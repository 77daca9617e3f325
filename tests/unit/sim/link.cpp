/*
 * Runs one in-process unit at the far end of a line. The callback given to the line appends each
 * received byte to received_ and wakes waiters; send() pushes request bytes out, and reply() and
 * bytes() take answers from the front of received_. The mutex m_ guards received_, which the
 * callback shares with the callers. Answers are matched to requests by order alone, so one left
 * untaken is given to the next call that reads.
 */
#include "link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "sim/inprocess.h"

namespace simtest {

Link::Link(const std::string& options) {
    std::string error;
    line_ = sim::start_in_process(options, &error);
    if (!line_) {
        ADD_FAILURE() << "simulator did not start: " << error;
        return;
    }
    line_->start([this](std::uint8_t b) {
        std::lock_guard lock(m_);
        received_ += static_cast<char>(b);
        cv_.notify_all();
    });
}

Link::~Link() {
    // Null when the unit did not start. Stopping has to happen here: line_ is declared first and
    // so destroyed last, after the m_, cv_ and received_ its callback uses.
    if (line_) line_->stop();
}

void Link::send(std::string_view bytes, bool wait_cts) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (char c : bytes) {
        while ((wait_cts && !line_->cts()) || !line_->tx_ready()) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the cable did not take a byte for 10 s";
                return;
            }
            std::this_thread::sleep_for(50us);
        }
        ASSERT_TRUE(line_->write_byte(static_cast<std::uint8_t>(c)));
    }
}

std::string Link::ask(std::string_view request) {
    send(std::string(request) + "\r\n");
    return reply();
}

std::string Link::reply(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, wait, [&] { return received_.find("\r\n") != std::string::npos; }))
        return "<none>";
    const std::size_t end = received_.find("\r\n");
    std::string line = received_.substr(0, end);
    // Drops the CR LF too; bytes behind it stay for the next call.
    received_.erase(0, end + 2);
    return line;
}

std::string Link::bytes(std::size_t n, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_);
    // The result is not needed: after a timeout substr() gives the shorter text that did come.
    cv_.wait_for(lock, wait, [&] { return received_.size() >= n; });
    const std::string out = received_.substr(0, n);
    received_.erase(0, out.size());
    return out;
}

bool Link::quiet(std::chrono::milliseconds quiet) {
    std::unique_lock lock(m_);
    const std::size_t before = received_.size();
    // Compares sizes, so bytes already waiting do not count as noise.
    return !cv_.wait_for(lock, quiet, [&] { return received_.size() != before; });
}

std::size_t Link::waiting() {
    std::lock_guard lock(m_);
    return received_.size();
}

std::string Link::take_all() {
    std::lock_guard lock(m_);
    return std::exchange(received_, std::string());
}

std::string dump(Link& link, std::uint32_t from, std::uint32_t to) {
    char request[40];
    std::snprintf(request, sizeof request, "SB%X,%X\r\n", from, to);
    link.send(request);
    return link.bytes(to - from + 1);
}

void load(Link& link, std::uint32_t address, std::string_view bytes) {
    // A binary load lands at buffer address 0; a block move takes it where it belongs.
    char request[60];
    std::snprintf(request, sizeof request, "LB%zu,0\r\n", bytes.size());
    link.send(request);
    ASSERT_EQ(link.reply(), "01");
    link.send(bytes);
    ASSERT_EQ(link.reply(), "00");
    if (address != 0) {
        // BM takes the last source address, not a length: 3 bytes for 20 go out as BM0,2,20. An
        // empty `bytes` would make size() - 1 wrap.
        std::snprintf(request, sizeof request, "BM0,%zX,%X", bytes.size() - 1, address);
        ASSERT_EQ(link.ask(request), "00");
    }
}

}  // namespace simtest
