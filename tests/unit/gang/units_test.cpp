// Units as written on the command line and in units files.
#include "gang/units.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace gang {
namespace {

// A unit text that must parse, with the label and setting expected from it. SplitsLabelFromSetting
// runs once per case and works on the text alone; the settings are only compared as strings here.
struct UnitCase {
    const char* name;
    const char* text;
    const char* label;  // nullptr: unlabelled
    const char* setting;
};

class UnitText : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitText, SplitsLabelFromSetting) {
    const UnitCase& c = GetParam();
    Unit unit;
    std::string error;
    ASSERT_TRUE(parse_unit(c.text, &unit, &error)) << error;
    EXPECT_EQ(unit.setting, c.setting);
    // The flag tells a written label from one still to be made up, a difference settle_units
    // depends on.
    EXPECT_EQ(unit.labelled, c.label != nullptr);
    if (c.label != nullptr) {
        EXPECT_EQ(unit.label, c.label);
    }
}

// Only the first '=' can end a label, and only if what stands before it is made of label
// characters. "bay1=sim:optime=0,pace" therefore splits after bay1 and keeps its second '=', while
// the '/' in a path makes the whole text a setting.
INSTANTIATE_TEST_SUITE_P(
    Units, UnitText,
    ::testing::Values(
        UnitCase{"SimAlone", "sim", nullptr, "sim"},
        // ':' is no label character: the whole is the simulator's options
        UnitCase{"SimOptionWithEquals", "sim:optime=0", nullptr, "sim:optime=0"},
        UnitCase{"LabelledSimWithOptions", "bay1=sim:optime=0,pace", "bay1", "sim:optime=0,pace"},
        UnitCase{"LabelWithDashAndUnderscore", "a-b_9=/dev/ttyUSB0", "a-b_9", "/dev/ttyUSB0"},
        UnitCase{"PathWithEqualsIsASetting", "/dev/serial/by-id/x=y", nullptr, "/dev/serial/by-id/x=y"},
        UnitCase{"Rfc2217", "left=rfc2217://host:2000", "left", "rfc2217://host:2000"},
        UnitCase{"PacedPty", "/dev/pts/3?pace", nullptr, "/dev/pts/3?pace"}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit text that must be refused; `error` is just a fragment the message has to contain.
struct BadUnit {
    const char* name;
    const char* text;
    const char* error;
};

class BadUnitText : public ::testing::TestWithParam<BadUnit> {};

TEST_P(BadUnitText, IsRefusedNamingTheUnit) {
    Unit unit;
    std::string error;
    EXPECT_FALSE(parse_unit(GetParam().text, &unit, &error));
    // The message must begin with the unit as it was written, so that one bad unit among many can
    // be found.
    EXPECT_EQ(error.rfind(std::string("unit \"") + GetParam().text + "\": ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Units, BadUnitText,
                         ::testing::Values(BadUnit{"EmptySetting", "bay1=", "empty setting"},
                                           BadUnit{"EmptyLabel", "=sim", "empty label"},
                                           BadUnit{"UnknownSimOption", "sim:bogus=1", "bogus"},
                                           BadUnit{"NetWithoutPort", "tcp://host", "tcp://host"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Units, UnlabelledUnitsAreLabelledBySettingAndMadeUnique) {
    // The fields are label, setting and whether the label was written. The written label comes
    // last on purpose: names for the others can be settled only once the written ones are known.
    std::vector<Unit> units = {{"", "sim", false}, {"", "sim", false}, {"sim#2", "sim:optime=0", true}};
    std::string error;
    ASSERT_TRUE(settle_units(&units, &error)) << error;
    EXPECT_EQ(units[0].label, "sim");
    EXPECT_EQ(units[1].label, "sim#3");  // sim#2 is taken by a written label
    EXPECT_EQ(units[2].label, "sim#2");
}

TEST(Units, TwoUnitsWithOneLabelAreRefused) {
    // The settings are equal too, but the test above shows that two simulators are allowed, so
    // only the label can be the cause.
    std::vector<Unit> units = {{"bay", "sim", true}, {"bay", "sim", true}};
    std::string error;
    EXPECT_FALSE(settle_units(&units, &error));
    EXPECT_EQ(error, "label \"bay\" is given to two units");
}

TEST(Units, OneDeviceTwiceIsRefusedWhateverItsOptions) {
    // The labels differ, so the refusal comes from the device. What follows '?' must be left out
    // when devices are compared.
    std::vector<Unit> units = {{"a", "/dev/ttyUSB0", true}, {"b", "/dev/ttyUSB0?pace", true}};
    std::string error;
    EXPECT_FALSE(settle_units(&units, &error));
    EXPECT_NE(error.find("/dev/ttyUSB0 is named twice"), std::string::npos) << error;
}

TEST(Units, NoUnitsIsRefused) {
    std::vector<Unit> units;
    std::string error;
    EXPECT_FALSE(settle_units(&units, &error));
    EXPECT_NE(error.find("no units"), std::string::npos);
}

TEST(UnitsFile, CommentsAndBlankLinesArePassedOver) {
    char path[] = "/tmp/gang_units_XXXXXX";
    // mkstemp makes and opens the file. The descriptor is closed because the file is written and
    // read by name from here on.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Covers a comment line, an empty line, leading blanks, a comment behind a unit, a CR before
    // the line end and a line of blanks only. Two units remain, and neither setting may keep a
    // blank or a CR.
    std::ofstream(path) << "# the bench\n\n  bay1=sim   # left\nsim:optime=0\r\n   \n";
    std::vector<Unit> units;
    std::string error;
    ASSERT_TRUE(read_units_file(path, &units, &error)) << error;
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].label, "bay1");
    EXPECT_EQ(units[0].setting, "sim");
    EXPECT_EQ(units[1].setting, "sim:optime=0");
    ::unlink(path);
}

TEST(UnitsFile, ABadLineIsNamedByItsNumber) {
    char path[] = "/tmp/gang_units_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << "sim\n# x\nsim:nosuch\n";
    std::vector<Unit> units;
    std::string error;
    EXPECT_FALSE(read_units_file(path, &units, &error));
    EXPECT_EQ(error.rfind(std::string(path) + ":3: unit \"sim:nosuch\": ", 0), 0u) << error;
    ::unlink(path);
}

TEST(UnitsFile, AMissingFileSaysSo) {
    std::vector<Unit> units;
    std::string error;
    EXPECT_FALSE(read_units_file("/nonexistent/units", &units, &error));
    EXPECT_EQ(error, "/nonexistent/units: cannot open: No such file or directory");
}

}  // namespace
}  // namespace gang
