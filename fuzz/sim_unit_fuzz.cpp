// The simulated unit as a controller meets it: its request lines, the records and bytes of a load, ESC
// during an operation or a stream, a controller that hangs up, all through its port.
//
// The input: its first line is the unit's options ("pace,fault=status=WT:16", the text after
// "sim:"; one that is refused leaves the defaults, and a state directory is never used); the rest is
// what the controller sends, byte by byte. Two bytes stand for a moment on the line instead: FEh then
// an even byte is a wait that passes with nothing received, FEh then an odd byte (other than FEh) a
// hang-up; FEh FEh is the byte FEh. Once the input is used up the port closes and the unit ends. The
// port never waits: deadlines pass at the next wait in the input. What the unit sends is taken whole,
// except that a stream stops to look at the line whenever the next input byte is waiting.
//
// Beyond "no crash" and "no hang": the unit ends when its port closes, a mute unit sends nothing, and
// its state stays sound (buffer RAM whole, a known device or none, settings in range, device contents
// of the device's size).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "sim/catalogue.h"
#include "sim/memory.h"
#include "sim/numbers.h"
#include "sim/options.h"
#include "sim/port.h"
#include "sim/unit.h"

namespace {

using fuzz::require;

constexpr std::uint8_t moment = 0xFE;

class ScriptedPort final : public sim::UnitPort {
  public:
    ScriptedPort(std::string_view input, bool paced) : input_(input), paced_(paced) {}

    int read(sim::TimePoint) override {
        if (pos_ == input_.size()) {
            closed_ = true;
            return closed;
        }
        const auto b = static_cast<std::uint8_t>(input_[pos_++]);
        if (b != moment || pos_ == input_.size()) return b;
        const auto next = static_cast<std::uint8_t>(input_[pos_++]);
        if (next == moment) return moment;
        return (next & 1) != 0 ? hung_up : timed_out;
    }
    bool input_waiting() override {
        if (pos_ == input_.size()) return false;
        if (static_cast<std::uint8_t>(input_[pos_]) != moment || pos_ + 1 == input_.size()) return true;
        const auto next = static_cast<std::uint8_t>(input_[pos_ + 1]);
        return next == moment || (next & 1) != 0;
    }
    std::size_t write(const std::uint8_t*, std::size_t n, bool stop_on_input) override {
        if (closed_ || (stop_on_input && input_waiting())) return 0;
        sent_ += n;
        return n;
    }
    void drop_output() override {}
    void hold_off(bool) override {}
    bool pause_until(sim::TimePoint) override { return !closed_; }
    sim::Clock::duration byte_time() override {
        return paced_ ? sim::byte_duration(9600) : sim::Clock::duration::zero();
    }
    bool is_closed() override { return closed_; }

    std::size_t sent() const { return sent_; }

  private:
    std::string_view input_;
    std::size_t pos_ = 0;
    bool paced_;
    bool closed_ = false;
    std::size_t sent_ = 0;
};

void require_sound(const sim::UnitState& state) {
    require(state.buffer.size() == sim::buffer_size, "buffer RAM keeps its size");
    require(state.buffer_start <= sim::buffer_highest, "the buffer start lies in buffer RAM");
    require(state.buffer_type <= 1, "the buffer type is Low or High");
    require(state.selected == nullptr || sim::find_device(state.selected->code) == state.selected,
            "the selected device is one of the catalogue");
    for (const auto& [code, cells] : state.contents) {
        const sim::DeviceType* device = sim::find_device(code);
        require(device != nullptr && cells.size() == device->cells(),
                "device contents have the device's size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view option_text = input.substr(0, line_end);
    const std::string_view controller =
        line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

    sim::Options options;
    std::string error;
    if (!sim::parse_options(option_text, options, &error)) options = sim::Options{};
    options.state_dir.clear();

    ScriptedPort port(controller, options.pace);
    sim::Unit unit(port, options, sim::UnitState{});
    unit.run();
    require(port.is_closed(), "the unit ends only when its port has closed");
    require(!options.faults.mute || port.sent() == 0, "a mute unit sends nothing");
    require_sound(unit.state());
    return 0;
}
