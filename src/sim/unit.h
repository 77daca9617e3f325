// The simulated unit: reads requests from its port, answers them and runs the data streams, as the
// device programmer does. One Unit runs on one thread until its port closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/memory.h"
#include "sim/options.h"
#include "sim/port.h"
#include "sim/state_file.h"
#include "sim/state_saver.h"

namespace sim {

class Unit {
  public:
    // `state` is where the unit starts (fresh, or loaded from the state directory); with a state
    // directory in `options` it is saved there after the replies to requests that changed it, at
    // most once a second (sim/state_saver.h), and when the run ends.
    Unit(UnitPort& port, const Options& options, UnitState state);
    ~Unit();

    // Serves until the port closes.
    void run();

    // Called with the text of a failed state save (the unit goes on in memory), on the saver's
    // thread.
    std::function<void(const std::string&)> on_error;
    // How the state is written to its directory; set before run().
    StateSaver::Write write_state = save_state;

    const UnitState& state() const { return state_; }

  private:
    // cancelled: by ESC; abandoned: the controller went away (a pty closed) and nobody waits for
    // an answer.
    enum class Flow { done, cancelled, abandoned, stopped, closed };
    // The data stream the request in hand has sent: it may still be on its way through the port.
    enum class Stream { none, raw, records };

    void handle(std::string_view request);
    bool has_fault_status(std::string_view word);

    // Request handlers; `args` is what follows the two-letter word.
    void status_request(std::string_view args);
    void select_device(std::string_view args);
    void buffer_type(std::string_view args);
    void buffer_start(std::string_view args);
    void device_operation(DeviceOpKind kind, std::string_view args, int fields);
    void erase(std::string_view args);
    void move(std::string_view args);
    void clear(std::string_view args);
    void send_buffer(std::string_view args);
    void save(std::string_view word, std::string_view args);
    void load_records(bool intel, std::string_view args);
    void load_binary(std::string_view args);

    // Waits until `due` while the operation runs, watching for ESC.
    Flow watch_until(TimePoint due);
    // Runs `units` of work costing `micros` each (scaled by optime); `step(n)` does n units and
    // returns true when the work ended early.
    Flow work(std::uint64_t units, double micros, const std::function<bool(std::uint32_t)>& step);
    // A data stream to the controller: stops on ESC, at the end of the stop-after budget, or when
    // the port closes.
    Flow send_stream(const std::uint8_t* data, std::size_t n);
    // Ignores the rest of a stream until the line has been quiet for `quiet`; ESC ends it with 34
    // when `esc_cancels`.
    void ignore_rest(Clock::duration quiet, bool esc_cancels);
    // Waits out the settling time after the last byte of an upload.
    void settle(TimePoint last_byte);
    // Throws away what is on its way, ends a record cut short, and answers 34.
    void cancelled();
    // The 34 that answers an ESC.
    void acknowledge_escape();
    // The same for a controller that has gone, without the answer.
    void abandoned();

    // The state changed by the last request goes to the saver once it takes another; at the end
    // of the run, whatever the time.
    void offer_state();
    void save_at_end();

    void reply(std::string_view text);
    void reply(std::uint8_t status);

    UnitPort& port_;
    const Options options_;
    UnitState state_;
    bool dirty_ = false;  // changed since the last offer to the saver
    std::unique_ptr<StateSaver> saver_;
    std::uint64_t stream_budget_ = 0;  // bytes a data stream may still send (stop-after)
    Stream stream_ = Stream::none;
};

}  // namespace sim
