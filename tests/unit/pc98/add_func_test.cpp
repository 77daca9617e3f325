// The clock-series check, and the machine's port 42h and work byte 0000:0501 that it reads, by the
// MXC_PC98_CLOCK setting.
#include "pc98/add_func.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pc98/machine.h"
#include "support/host_doubles.h"
#include "support/param_names.h"

namespace {

// An unset variable (std::nullopt) and an empty one are separate cases, though both give 0. The
// match is exact: "8" gives 1, but "8MHz" and " 8" do not.
struct ClockCase {
    std::optional<std::string> setting;
    int is8mhz;
};

class ClockSeriesTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockSeriesTest, PortAndWorkByteFollowTheSetting) {
    testing_host::ScopedEnv series("MXC_PC98_CLOCK", GetParam().setting);
    EXPECT_EQ(is8MHz(), GetParam().is8mhz);
    // The work byte and the port must agree with is8MHz(): for "8" they read 0x80 and 0x20,
    // otherwise both read 0.
    EXPECT_EQ(memory_byte(0, 0x501), GetParam().is8mhz ? 0x80 : 0);
    EXPECT_EQ(port_in(0x42), GetParam().is8mhz ? 0x20 : 0);
    // The byte just before the work byte stays 0 for either series, so the setting must not spill
    // into its neighbour.
    EXPECT_EQ(memory_byte(0, 0x500), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, ClockSeriesTest,
                         ::testing::Values(ClockCase{"8", 1}, ClockCase{std::nullopt, 0}, ClockCase{"", 0},
                                           ClockCase{"10", 0}, ClockCase{"8MHz", 0}, ClockCase{" 8", 0}),
                         [](const auto& info) {
                             return test_names::joined(
                                 {"clock",
                                  info.param.setting ? test_names::spelled(*info.param.setting) : "unset"});
                         });

}  // namespace
