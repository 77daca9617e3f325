// The unit's state written through the saver: many changes in a moment cost a write or two, and the
// last change is what the directory ends with.
#include "sim/state_saver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/unit.h"

namespace {

// Hands the unit a script of request bytes, then says the port has closed (as the stop signal does).
class ScriptPort : public sim::UnitPort {
  public:
    explicit ScriptPort(std::string script) : script_(std::move(script)) {}
    int read(sim::TimePoint) override {
        if (pos_ < script_.size()) return static_cast<std::uint8_t>(script_[pos_++]);
        closed_ = true;
        return closed;
    }
    bool input_waiting() override { return pos_ < script_.size(); }
    std::size_t write(const std::uint8_t* data, std::size_t n, bool) override {
        replies.append(reinterpret_cast<const char*>(data), n);
        return n;
    }
    void drop_output() override {}
    void hold_off(bool) override {}
    bool pause_until(sim::TimePoint) override { return true; }
    sim::Clock::duration byte_time() override { return {}; }
    bool is_closed() override { return closed_; }

    std::string replies;

  private:
    std::string script_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

struct Written {
    std::uint32_t buffer_start;
    std::uint8_t first_byte;
};

TEST(StateSaver, ManyChangesInAMomentAreWrittenOnceOrTwice) {
    std::string script;
    for (int i = 0; i < 200; ++i) script += "BS" + std::to_string(i % 16) + "\r\n";
    script += "BS2A\r\nLB1,0\r\nZ";  // the last change: a load of one byte
    ScriptPort port(script);
    sim::Options options;
    options.optime = 0;
    options.state_dir = "unused: the test writes";
    sim::Unit unit(port, options, sim::UnitState{});
    std::vector<Written> writes;
    std::mutex m;
    unit.write_state = [&](const std::string&, const sim::UnitState& state, std::string*) {
        std::lock_guard lock(m);
        writes.push_back({state.buffer_start, state.buffer[0]});
        return true;
    };
    const auto began = sim::Clock::now();
    unit.run();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(sim::Clock::now() - began).count();
    ASSERT_EQ(port.replies.substr(port.replies.size() - 8), "01\r\n00\r\n");
    std::lock_guard lock(m);
    // One write at the first change, one at the end, and one for each whole second a slow machine
    // took in between.
    ASSERT_GE(writes.size(), 1u);
    EXPECT_LE(writes.size(), 2u + static_cast<std::size_t>(took));
    EXPECT_EQ(writes.back().buffer_start, 0x2Au);
    EXPECT_EQ(writes.back().first_byte, 'Z');
}

// A unit without changes writes nothing, not even at the end.
TEST(StateSaver, NothingChangedNothingWritten) {
    ScriptPort port("US0\r\nVR\r\n");
    sim::Options options;
    options.state_dir = "unused";
    sim::Unit unit(port, options, sim::UnitState{});
    int writes = 0;
    unit.write_state = [&](const std::string&, const sim::UnitState&, std::string*) {
        ++writes;
        return true;
    };
    unit.run();
    EXPECT_EQ(writes, 0);
}

}  // namespace
