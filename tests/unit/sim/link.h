// A controller's end of the in-process cable for tests: sends request bytes and collects what the
// unit answers, with generous waits (nothing here depends on the machine's speed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "line/line.h"

namespace simtest {

using namespace std::chrono_literals;

class Link {
  public:
    // Starts a unit with `options` (the text after "sim:"); fails the test when it does not start.
    explicit Link(const std::string& options = "optime=0");
    ~Link();

    host::Line& line() { return *line_; }

    // Sends bytes as a driver does: waiting for CTS (unless told not to) and for the transmitter.
    void send(std::string_view bytes, bool wait_cts = true);
    // Sends a request line ending with CR LF and gives the reply line without its CR LF.
    std::string ask(std::string_view request);
    // The next reply line without its CR LF; "<none>" when nothing complete came in `wait`.
    std::string reply(std::chrono::milliseconds wait = 5000ms);
    // Exactly `n` bytes as they came; fewer when nothing more came in `wait`.
    std::string bytes(std::size_t n, std::chrono::milliseconds wait = 5000ms);
    // True when nothing arrives for `quiet`.
    bool quiet(std::chrono::milliseconds quiet = 150ms);
    // Everything received so far that has not been taken.
    std::size_t waiting();
    std::string take_all();

  private:
    std::unique_ptr<host::Line> line_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string received_;
};

// Bytes of buffer RAM from..to, read with SB.
std::string dump(Link& link, std::uint32_t from, std::uint32_t to);
// Puts bytes into buffer RAM at `address` (a binary load at 0, then a block move: the bytes at
// 0.. are overwritten too).
void load(Link& link, std::uint32_t address, std::string_view bytes);

}  // namespace simtest
