// The PC-9801 machine under the driver: counter 2 of the timer, whose count sets the line's rate.
#include "pc98/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc98_fixture.h"

namespace pc98_test {
namespace {

TEST_F(Pc98Test, CounterTakesItsCountLowByteThenHighByte) {
    log.rates.clear();
    EXPECT_TRUE(port_out(0x77, 0xB6));
    EXPECT_TRUE(port_out(0x75, 0x20));
    EXPECT_TRUE(log.rates.empty()) << "the count is loaded with its high byte";
    EXPECT_TRUE(port_out(0x75, 0x00));
    EXPECT_EQ(timer2_count(), 32);
    EXPECT_EQ(log.rates, std::vector<std::uint32_t>{4800});
    // Control words of the other counters do not change how counter 2 takes its count.
    EXPECT_TRUE(port_out(0x77, 0x36));
    EXPECT_TRUE(port_out(0x77, 0x76));
    EXPECT_TRUE(port_out(0x75, 0x08));
    EXPECT_TRUE(port_out(0x75, 0x00));
    EXPECT_EQ(log.rates.back(), 19200u);
}

TEST_F(Pc98Test, CountWithoutAWholeRateIsRefused) {
    log.rates.clear();
    port_out(0x77, 0xB6);
    port_out(0x75, 7);
    EXPECT_FALSE(port_out(0x75, 0));
    EXPECT_TRUE(log.rates.empty());
    EXPECT_EQ(machine_error(), "MXC_COM1=/dev/ttyUSB0: counter 2 count 7 gives no whole bit rate");
}

}  // namespace
}  // namespace pc98_test
