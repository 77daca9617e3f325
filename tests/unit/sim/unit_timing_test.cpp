// Operation times at the ends of the optime range: work that costs next to nothing, and work that
// would take hours, which an ESC still stops at once.
#include <gtest/gtest.h>

#include <string>

#include "link.h"

namespace simtest {
namespace {

// 1e-300: each cell costs so little that a slice of 10 ms would hold more cells than 64 bits count.
TEST(Timing, AFactorNearZeroRunsTheWholeOperationAtOnce) {
    Link link("optime=0." + std::string(299, '0') + "1");
    ASSERT_EQ(link.ask("TS29"), "00:7FFFF");
    EXPECT_EQ(link.ask("RD0,7FFFF,0"), "00:0000");  // 80000h cells of FF
    EXPECT_EQ(link.ask("BL0,7FFFF"), "00");
    EXPECT_EQ(link.ask("CL"), "00");
}

// optime=1000: a whole FLASH takes 1000 s to erase and a 27C040 about 7 hours to write.
TEST(Timing, TheLargestFactorStillAnswersEscAtOnce) {
    const char* const rows[][2] = {{"TS61", "ER"}, {"TS29", "WT0,7FFFF,0"}};
    for (const auto& r : rows) {
        Link link("optime=1000");
        ASSERT_EQ(link.ask(r[0]), "00:7FFFF");
        link.send(std::string(r[1]) + "\r\n");
        EXPECT_TRUE(link.quiet(100ms)) << r[1];
        link.send("\x1b");
        EXPECT_EQ(link.reply(), "34") << r[1];
        EXPECT_EQ(link.ask("ON"), "00") << r[1];
    }
}

}  // namespace
}  // namespace simtest
