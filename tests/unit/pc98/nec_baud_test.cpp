// The -S option of the PC-9801 program: the rates each clock series allows, set on the open port.
#include "pc98/nec_baud.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc98/rs232c_2.h"
#include "pc98_fixture.h"
#include "support/host_doubles.h"
#include "support/param_names.h"
#include "support/pty_pair.h"

namespace pc98_test {
namespace {

// A null clock leaves MXC_PC98_CLOCK unset. refused is the return value, 1 for a refusal, and then
// rates is empty because nothing may reach the line.
struct OptionCase {
    const char* clock;
    std::string option;
    int refused;
    std::vector<std::uint32_t> rates;  // set on the line by the option
};

class OptionTest : public Pc98Test, public ::testing::WithParamInterface<OptionCase> {};

// With "8", 4800 and 9600 pass while 19200 and 38400 are refused; unset and "10" both allow 38400.
// A low rate is not accepted just for being low: 1200 is refused.
TEST_P(OptionTest, SetsOnlyWhatTheClockSeriesAllows) {
    const OptionCase& c = GetParam();
    // The null case is chosen first because a std::string must not be built from a null pointer.
    testing_host::ScopedEnv series("MXC_PC98_CLOCK",
                                   c.clock ? std::optional<std::string>(c.clock) : std::nullopt);
    // Rates logged before the option runs would otherwise be compared too.
    log.rates.clear();
    EXPECT_EQ(change_baud_nec(c.option.c_str()), c.refused);
    EXPECT_EQ(log.rates, c.rates);
    EXPECT_EQ(host.console.err(), "");  // refused before the timer is touched: no warning
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(OptionCase{nullptr, "19200", 0, {19200}}, OptionCase{nullptr, "38400", 0, {38400}},
                      OptionCase{"8", "19200", 1, {}}, OptionCase{"8", "38400", 1, {}},
                      OptionCase{"8", "4800", 0, {4800}}, OptionCase{"8", "9600", 0, {9600}},
                      OptionCase{"10", "38400", 0, {38400}}, OptionCase{nullptr, "1200", 1, {}},
                      OptionCase{nullptr, "", 1, {}}, OptionCase{nullptr, "x", 1, {}}),
    [](const auto& info) {
        // The clock is in the name because the same rate is tried under several settings.
        const OptionCase& c = info.param;
        return test_names::joined({"clock", c.clock ? test_names::spelled(c.clock) : "unset", "rate",
                                   test_names::spelled(c.option)});
    });

TEST_F(Pc98Test, OptionTheLineRefusesShowsTheCause) {
    // The clock series allows 19200, so this refusal comes from the line itself. The return value
    // is 1 as for a forbidden rate, but here the cause is also printed.
    log.refused_rate = 19200;
    EXPECT_EQ(change_baud_nec("19200"), 1);
    EXPECT_EQ(host.console.err(), "MXC_COM1=/dev/ttyUSB0: the rate 19200 did not stick (reads back 9600)\n");
}

// The rate of the -S option as the port reads it back.
TEST(Pc98Port, TheRateGoesOntoThePort) {
    testing_host::HostDoubles host;
    testing_host::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    testing_host::ScopedEnv com1("MXC_COM1", pty.path);
    // The series is left unset because 38400 would be refused with "8".
    testing_host::ScopedEnv series("MXC_PC98_CLOCK", std::nullopt);
    ASSERT_TRUE(rs_init(9600, "N81R", 2, 2)) << rs_init_error();
    const termios first = pty.settings();
    EXPECT_EQ(cfgetospeed(&first), B9600);
    EXPECT_EQ(change_baud_nec("38400"), 0);
    const termios now = pty.settings();
    // Output and input speed are stored separately in termios, so both are checked.
    EXPECT_EQ(cfgetospeed(&now), B38400);
    EXPECT_EQ(cfgetispeed(&now), B38400);
    rs232c_reset();
}

}  // namespace
}  // namespace pc98_test
