// The simulator's option text: what each option sets, and an error naming every bad one.
#include "sim/options.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(Options, Values) {
    Options o;
    std::string error;
    ASSERT_TRUE(
        parse_options("device=29,optime=0,fault=status=TS:85,fault=status=LH:13,fault=stop-after=100,"
                      "fault=late=250,fault=mute,fault=ignore-rts,fault=cts-off,fault=prompt-final,"
                      "fault=ignore-idle-esc,fault=late-esc=1500",
                      o, &error))
        << error;
    EXPECT_EQ(o.device, 0x29);
    EXPECT_DOUBLE_EQ(o.optime, 0);
    EXPECT_EQ(o.faults.status.at("TS"), 0x85);
    EXPECT_EQ(o.faults.status.at("LH"), 0x13);
    EXPECT_EQ(o.faults.stop_after, 100u);
    EXPECT_EQ(o.faults.late_ms, 250u);
    EXPECT_EQ(o.faults.late_escape_ms, 1500u);
    EXPECT_TRUE(o.faults.mute && o.faults.ignore_rts && o.faults.cts_off && o.faults.prompt_final &&
                o.faults.ignore_idle_esc);
    Options none;
    EXPECT_TRUE(parse_options("", none, &error));
    EXPECT_FALSE(none.pace);
    EXPECT_DOUBLE_EQ(none.optime, 1);
    EXPECT_TRUE(none.state_dir.empty());
}

TEST(Options, ErrorsNameTheOption) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"foo", "unknown simulator option \"foo\""},
        {"pace,foo=1", "unknown simulator option \"foo=1\""},
        {"pace,,optime=0", "unknown simulator option \"\""},
        {"pace=1", "unknown simulator option \"pace=1\""},
        {"state=", "bad simulator option \"state=\": expected state=DIR (a directory)"},
        {"device=99",
         "bad simulator option \"device=99\": expected device=CC (the hexadecimal code of a device the unit "
         "knows)"},
        {"device=2A",
         "bad simulator option \"device=2A\": expected device=CC (the hexadecimal code of a device the unit "
         "knows)"},
        {"device=029",
         "bad simulator option \"device=029\": expected device=CC (the hexadecimal code of a device the unit "
         "knows)"},
        {"fault=bogus", "unknown simulator fault \"bogus\""},
        {"fault=mute=1", "unknown simulator fault \"mute=1\""},
        {"fault=status=T:12",
         "bad simulator option \"fault=status=T:12\": expected status=WW:SS (a request word and a status in "
         "hexadecimal)"},
        {"fault=status=ts:12",
         "bad simulator option \"fault=status=ts:12\": expected status=WW:SS (a request word and a status in "
         "hexadecimal)"},
        {"fault=status=TS:1G",
         "bad simulator option \"fault=status=TS:1G\": expected status=WW:SS (a request word and a status in "
         "hexadecimal)"},
        {"fault=stop-after=",
         "bad simulator option \"fault=stop-after=\": expected stop-after=N (a decimal byte count)"},
        {"fault=late=1s", "bad simulator option \"fault=late=1s\": expected late=MS (decimal milliseconds)"},
        {"fault=stop-after=18446744073709551616",
         "bad simulator option \"fault=stop-after=18446744073709551616\": expected stop-after=N (a decimal "
         "byte "
         "count)"},
        {"fault=stop-after=-1",
         "bad simulator option \"fault=stop-after=-1\": expected stop-after=N (a decimal byte count)"},
        {"fault=late=4294967296",
         "bad simulator option \"fault=late=4294967296\": expected late=MS (decimal milliseconds)"},
        {"fault=late=+5", "bad simulator option \"fault=late=+5\": expected late=MS (decimal milliseconds)"},
        {"fault=late-esc=",
         "bad simulator option \"fault=late-esc=\": expected late-esc=MS (decimal milliseconds)"},
        {"fault=late-esc=2s",
         "bad simulator option \"fault=late-esc=2s\": expected late-esc=MS (decimal milliseconds)"},
        {"fault=late= 5", "bad simulator option \"fault=late= 5\": expected late=MS (decimal milliseconds)"},
        {"fault=status=TS:100",
         "bad simulator option \"fault=status=TS:100\": expected status=WW:SS (a request word and a status "
         "in "
         "hexadecimal)"},
    };
    for (const Row& r : rows) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse_options(r.text, o, &error)) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
    }
}

// The factor on operation times: a plain decimal number from 0 to 1000, whatever else is written.
TEST(Options, OptimeTakesADecimalFactorFrom0To1000) {
    struct Row {
        // A std::string and not a plain pointer, because one row builds its text from 400 zeros.
        std::string text;
        double value;
    };
    const Row good[] = {
        {"0", 0},
        {"1000", 1000},
        {"1000.000", 1000},
        {"0.5", 0.5},
        {".25", 0.25},
        {"2.", 2},
        {"007", 7},
        {"999.9999", 999.9999},
        {"0." + std::string(400, '0') + "1", 0},  // far below the smallest double: no time at all
    };
    for (const Row& r : good) {
        Options o;
        std::string error;
        EXPECT_TRUE(parse_option("optime=" + r.text, o, &error)) << r.text << ": " << error;
        EXPECT_DOUBLE_EQ(o.optime, r.value) << r.text;
    }
    // The form is judged as well as the value: 1e3 and -0 lie within the range but are refused for
    // the exponent and the sign. The 400 nines are more than a double can hold.
    const std::string bad[] = {
        "",           "fast",
        "-1",         "-0",
        "+1",         " 1",
        "1 ",         "1000.0001",
        "1001",       "1e300",
        "1e3",        "inf",
        "nan",        "NaN",
        "0x10",       "0x1p3",
        ".",          "1..2",
        "1.2.3",      "1,5",
        "4294976896", std::string(400, '9'),
    };
    for (const std::string& text : bad) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse_option("optime=" + text, o, &error)) << '"' << text << '"';
        EXPECT_EQ(error, std::string("bad simulator option \"optime=") + text +
                             "\": expected optime=F (a decimal factor from 0 to 1000)")
            << '"' << text << '"';
        // A refused text must leave the factor at its default of 1.
        EXPECT_DOUBLE_EQ(o.optime, 1) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace sim
