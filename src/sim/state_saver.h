// The unit's state written to its directory off the unit's thread, and not more often than once a
// second: a stream of loads back to back costs one write a second, not one (the whole image and two
// flushes to the disk) per load, and the write never holds up the next request.
//
// The unit offers a copy of its state after the reply to a request that changed it; the saver's
// thread writes the latest copy offered. flush() (at the end of the unit's run, which the signals
// that end mx40sim bring about) writes what was offered and not yet written and waits for it, so
// that nothing answered is lost on an orderly end. Killed outright (SIGKILL, a power cut), the state
// directory holds the state of the last write: at most the last second's changes are missing.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sim/memory.h"
#include "sim/port.h"

namespace sim {

class StateSaver {
  public:
    // How a state is written: save_state, or a test's own that counts.
    using Write = std::function<bool(const std::string& dir, const UnitState& state, std::string* error)>;
    using Report = std::function<void(const std::string& error)>;

    static constexpr Clock::duration spacing = std::chrono::seconds(1);

    // `report` is called on the saver's thread with the text of a failed write.
    StateSaver(std::string dir, Write write, Report report);
    ~StateSaver();  // flush(), then the thread ends
    StateSaver(const StateSaver&) = delete;
    StateSaver& operator=(const StateSaver&) = delete;

    // The moment the next offer is taken; an offer made earlier is refused.
    TimePoint next_offer() const { return next_offer_; }
    // Takes a copy of `state` for writing when next_offer() has come; false (nothing taken) before.
    bool offer(const UnitState& state);
    // Takes `state` now, whatever the time, writes it and waits until it is written.
    void flush(const UnitState& state);

  private:
    void run();

    const std::string dir_;
    const Write write_;
    const Report report_;
    TimePoint next_offer_{};  // the unit's thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<UnitState> pending_;
    bool writing_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace sim
