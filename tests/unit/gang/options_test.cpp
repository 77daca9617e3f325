// mx40gang's command line: what each option sets, and the one line a bad one gives.
#include "gang/options.h"

#include <gtest/gtest.h>

namespace gang {
namespace {

// For command lines that must be accepted. A refusal marks the test as failed and shows the error,
// but the options are still returned, so the checks that follow run as well.
GangOptions parsed(const std::vector<std::string>& args) {
    GangOptions options;
    std::string error;
    EXPECT_TRUE(parse_options(args, &options, &error)) << error;
    return options;
}

TEST(Options, UnitsBeforeTheDashesAndCommandsAfter) {
    // The rate is joined to -S here; the next test gives it as an argument of its own.
    const GangOptions o =
        parsed({"-S38400", "bay1=sim", "sim:optime=0", "--", "T27", "LBrom.bin", "W0,7FFF"});
    EXPECT_EQ(o.rate, 38400);
    ASSERT_EQ(o.units.size(), 2u);
    EXPECT_EQ(o.units[0].label, "bay1");
    // A unit without a name takes its whole setting as its label. The "=" in sim:optime=0 belongs
    // to the simulator's option and does not end a label, as the one in bay1=sim does.
    EXPECT_EQ(o.units[1].label, "sim:optime=0");
    EXPECT_EQ(o.commands, (std::vector<std::string>{"T27", "LBrom.bin", "W0,7FFF"}));
    EXPECT_TRUE(o.job_file.empty());
    // Defaults when no option asks for more: one round and no serial number.
    EXPECT_EQ(o.rounds, 1u);
    EXPECT_FALSE(o.serial);
}

TEST(Options, EveryOptionWithItsValue) {
    // Values come in both ways, as the next argument and after "=" (--report=out.json). The job is
    // a response file here, so no "--" is needed, and @job.txt can follow the unit directly.
    const GangOptions o = parsed({"--nec",
                                  "-S",
                                  "19200",
                                  "--logs",
                                  "/tmp/run",
                                  "--trace",
                                  "--json",
                                  "--report=out.json",
                                  "--serial",
                                  "1FF00,4,1000,2",
                                  "--serial-format",
                                  "ascii-dec",
                                  "--serial-state",
                                  "next.txt",
                                  "--rounds",
                                  "0",
                                  "--every",
                                  "2.5",
                                  "sim",
                                  "@job.txt"});
    EXPECT_TRUE(o.nec);
    EXPECT_EQ(o.rate, 19200);
    EXPECT_EQ(o.logs_dir, "/tmp/run");
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.report_file, "out.json");
    EXPECT_EQ(o.report_form, ReportForm::json);
    ASSERT_TRUE(o.serial);
    // ADDR is read as hexadecimal, the other three as decimal: 1FF00 is 0x1FF00, but 1000 is one
    // thousand.
    EXPECT_EQ(o.serial->address, 0x1FF00u);
    EXPECT_EQ(o.serial->size, 4u);
    EXPECT_EQ(o.serial->first, 1000u);
    EXPECT_EQ(o.serial->step, 2u);
    EXPECT_EQ(o.serial->format, SerialFormat::ascii_dec);
    EXPECT_EQ(o.serial->state_file, "next.txt");
    // 0 means rounds without end, which also satisfies the rule that --every needs more than one
    // round.
    EXPECT_EQ(o.rounds, 0u);
    EXPECT_EQ(o.every_seconds, 2.5);
    EXPECT_EQ(o.job_file, "job.txt");
}

TEST(Options, HelpAndVersionNeedNothingElse) {
    // --help is honoured although an unknown option stands before it, so it is looked for before
    // the other arguments are judged; no unit or job is asked for either.
    EXPECT_TRUE(parsed({"--bogus", "--help"}).help);
    EXPECT_TRUE(parsed({"--version"}).version);
}

// --ports needs nothing else either; the first of the three decides. After "--" it is no option.
TEST(Options, PortsNeedsNothingElseAndTheFirstOfTheThreeDecides) {
    // --ports stands before --help and wins, and help stays false, so a caller finds only one of
    // the three set.
    const GangOptions ports = parsed({"--bogus", "--ports", "--help"});
    EXPECT_TRUE(ports.ports);
    EXPECT_FALSE(ports.help);
    const GangOptions version = parsed({"--version", "--ports"});
    EXPECT_TRUE(version.version);
    EXPECT_FALSE(version.ports);
    GangOptions o;
    std::string error;
    // The same word after "--" is neither obeyed nor passed on as a command: the whole line is
    // refused.
    EXPECT_FALSE(parse_options({"sim", "--", "T27", "--ports"}, &o, &error));
    EXPECT_FALSE(o.ports);
    EXPECT_EQ(error, "--ports: after -- come the job's commands only (options and @JOB stand before --)");
}

// One command line that must be refused. The name becomes part of the test's name, so googletest
// needs it to be unique and made of letters, digits and underscores; the error is compared as a
// whole, so a changed message must be changed here too.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, GiveOneLineNamingWhatIsWrong) {
    GangOptions options;
    std::string error;
    EXPECT_FALSE(parse_options(GetParam().args, &options, &error));
    EXPECT_EQ(error, GetParam().error);
}

// Some cases sit right at a limit or depend on another rule. 256 needs nine bits and one byte ends
// at 255, so SerialDoesNotFit fails on its first number; it names a state file because
// SerialWithoutState would be the error otherwise. EveryWithOneRound gives no --rounds, and the
// default of 1 leaves no pause to fill. 1e3 is refused although it is a number within 0 to 86400,
// because an exponent is not accepted. "--" is not taken as the value of --logs. A joined -S1200
// is reported as "-S 1200".
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptions,
    ::testing::Values(
        BadCase{"UnknownOption",
                {"--fast", "sim", "--", "T27"},
                "--fast: unknown option (mx40gang --help lists them)"},
        BadCase{
            "RateRefused", {"-S1200", "sim", "--", "T27"}, "-S 1200: the rate is 4800, 9600, 19200 or 38400"},
        BadCase{"RateWithJunk",
                {"-S9600x", "sim", "--", "T27"},
                "-S 9600x: the rate is 4800, 9600, 19200 or 38400"},
        BadCase{"ValueMissing", {"sim", "--rounds"}, "--rounds needs a value"},
        BadCase{"ValueMissingBeforeDashes", {"sim", "--logs", "--", "T27"}, "--logs needs a value"},
        BadCase{
            "NoUnits", {"--", "T27"}, "no units: name at least one (UNIT... -- COMMAND... or --units FILE)"},
        BadCase{"NoJob", {"sim"}, "no job: give the commands after -- or a response file @JOB"},
        BadCase{"OptionAfterDashes",
                {"sim", "--", "T27", "-S9600"},
                "-S9600: after -- come the job's commands only (options and @JOB stand before --)"},
        BadCase{"TwoJobFiles", {"sim", "@a", "@b"}, "@b: the job has one response file (@a is the first)"},
        BadCase{"ReportForm",
                {"--report", "out.txt", "sim", "--", "T27"},
                "--report out.txt: the name ends in .csv or .json, which says the form"},
        BadCase{"SerialShort",
                {"--serial", "100,4", "sim", "--", "T27"},
                "--serial 100,4: give ADDR,SIZE,FIRST or ADDR,SIZE,FIRST,STEP"},
        BadCase{"SerialAddress",
                {"--serial", "10G,4,1", "sim", "--", "T27"},
                "--serial 10G,4,1: ADDR is the buffer address in 1 to 8 hexadecimal digits"},
        BadCase{"SerialSize",
                {"--serial", "100,0,1", "sim", "--", "T27"},
                "--serial 100,0,1: SIZE is 1 to 32 bytes, in decimal"},
        BadCase{"SerialStep",
                {"--serial", "100,2,1,0", "sim", "--", "T27"},
                "--serial 100,2,1,0: STEP is 1 or more, in decimal"},
        BadCase{
            "SerialWithoutState",
            {"--serial", "100,2,1", "sim", "--", "T27"},
            "--serial needs --serial-state FILE, which keeps the next number so that none is given twice"},
        BadCase{"SerialDoesNotFit",
                {"--serial", "100,1,256", "--serial-state", "s", "sim", "--", "T27"},
                "serial number 256 does not fit 1 byte as le"},
        BadCase{"SerialFormat",
                {"--serial-format", "hex", "sim", "--", "T27"},
                "--serial-format hex: the formats are le, be, bcd, ascii-hex and ascii-dec"},
        BadCase{"FormatWithoutSerial",
                {"--serial-format", "be", "sim", "--", "T27"},
                "--serial-format and --serial-state need --serial ADDR,SIZE,FIRST[,STEP]"},
        BadCase{"RoundsNotANumber",
                {"--rounds", "-1", "sim", "--", "T27"},
                "--rounds -1: a number of rounds, 0 to go on until stopped"},
        BadCase{"EveryWithOneRound",
                {"--every", "5", "sim", "--", "T27"},
                "--every needs --rounds N (more than 1, or 0 until stopped)"},
        BadCase{"EveryNotSeconds",
                {"--every", "1e3", "--rounds", "2", "sim", "--", "T27"},
                "--every 1e3: the pause between rounds in seconds (0 to 86400)"},
        BadCase{
            "BadUnit", {"sim:bogus", "--", "T27"}, "unit \"sim:bogus\": unknown simulator option \"bogus\""},
        BadCase{"DuplicateLabel", {"a=sim", "a=sim", "--", "T27"}, "label \"a\" is given to two units"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gang
