// The device commands as the dispatcher calls them: headings, parameter checks in their order,
// confirmations only at the prompt, "WAIT" on the console, the requests sent and every result.
#include "mx40c/daccmdc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "mx40c/command_table.h"
#include "mx40c/comunic.h"
#include "mx40c/shell.h"
#include "support/screen_texts.h"

namespace link_test {
namespace {

// The device the unit has selected when the command starts.
struct Device {
    // Copied to dcode_f. With 0 the commands return 0x4000 and send nothing; the one exception is
    // 'T' with a code typed, since that is how a device gets selected.
    std::uint8_t selected;
    std::uint8_t code;
    std::int16_t width;  // D_type
    // Decides what 'E' does: 0x00 (EPROM) is refused with 0xC000, 0x10 (EEPROM) takes an address
    // range, 0x20 takes no field at all, and 0x30 accepts up to two fields but ignores them.
    std::int16_t kind;   // D_type2
    // Last address of the device, copied to Dac_abs_eadd. It is the end address when none is
    // typed, so 0x1FFFF turns a plain "\n" for 'B' into "BL0,1FFFF".
    std::uint32_t highest;
};

constexpr Device no_device{0, 0, 0, 0, 0};
constexpr Device eprom{1, 0x27, 0, 0x00, 0x1FFFF};
// Width 1 makes the size count in words: highest address 0xFFFF is shown as 64KWORD, not 64KBYTE.
constexpr Device word_eprom{1, 0x41, 1, 0x00, 0xFFFF};
constexpr Device eeprom{1, 0x51, 0, 0x10, 0x7FFF};
constexpr Device flash{1, 0x60, 0, 0x20, 0x1FFFF};
constexpr Device flash_whole{1, 0x62, 0, 0x30, 0x3FFFF};

// One run of one command: the state before it, what the operator and the unit answer, and what
// must come out. An empty `requests` also means that no "WAIT" may appear, so a check that fails
// late, after the unit was addressed, is caught twice.
struct CommandCase {
    const char* name;
    char letter;
    Device device;
    // With 0 the operator is asked before an operation or erase starts, and `typed` supplies the
    // answer; with 1 the same command goes ahead with no question.
    int mode;  // Mode: 0 prompt, 1 command line
    const char* text;
    std::vector<std::string> typed;    // answer lines at the prompt
    std::vector<std::string> replies;  // the unit's, one per request, line end added
    // 0xFD is returned both after an operation that ended well and after a declined question, so
    // only `out` and `requests` tell the two apart. Blank check and erase return 0 on success. An
    // error code from the unit comes back as it is (0x10, 0x11, 0x16, 0x21) or, for a refusal,
    // with 0x3000 added: reply "22" gives 0x3022.
    std::uint16_t result;
    std::string out;
    std::vector<std::string> requests;  // without line ends
};

// GoogleTest finds this overload by the argument's namespace and names the case in a failure
// message; without it the struct would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// The command as the dispatcher runs it, by its entry in the command table.
std::uint16_t run(char letter, const char* text) {
    // The table is looked up by a string, so the letter needs its terminating zero. Going through
    // the table, and handing the entry to its own function, also tests that the letter leads to
    // the right command.
    const char letters[] = {letter, '\0'};
    const Command& command = command_entry(letters);
    return command.run(command, text);
}

class DeviceCommand : public LinkFixture, public ::testing::WithParamInterface<CommandCase> {
  protected:
    // Mode is a global that outlives the test object, so a case that ran with 1 would otherwise
    // switch off the questions for whatever runs next in the same process.
    void TearDown() override {
        Mode = 0;
        LinkFixture::TearDown();
    }
};

// Sets the device globals directly instead of selecting with 'T', so the unit's record of requests
// holds only what the command under test sent. Answers and replies must be queued before the call,
// because the command runs to its end inside run().
TEST_P(DeviceCommand, PrintsSendsAndReturns) {
    const CommandCase& c = GetParam();
    dcode_f = c.device.selected;
    Device_code = c.device.code;
    D_type = c.device.width;
    D_type2 = c.device.kind;
    Dac_abs_eadd = c.device.highest;
    Mode = c.mode;
    for (const std::string& line : c.typed) console.add_line(line);
    for (const std::string& reply : c.replies) peer_->replies.push_back(reply + "\r\n");

    EXPECT_EQ(run(c.letter, c.text), c.result);
    EXPECT_EQ(console.out(), c.out);
    // Even the failing cases leave standard error empty: these commands report through the result
    // alone, and turning it into a message is not their work.
    EXPECT_EQ(console.err(), "");
    std::vector<std::string> sent;
    // Drops the carriage return and line feed that end a request, so that "BL10,5\r\n" compares
    // equal to the "BL10,5" written in the case.
    for (const std::string& r : requests()) sent.push_back(r.substr(0, r.size() - 2));
    EXPECT_EQ(sent, c.requests);
    // Exactly the commands that had the unit work showed "WAIT" while it did.
    const bool worked = !c.requests.empty() && c.letter != 'T';
    // The text ends in a carriage return without a line feed, so the cursor goes back to the start
    // of the line and later output can write over it.
    EXPECT_EQ(console.console(), worked ? "WAIT\r" : "");
    // An answer left unread means that a question was skipped, which the comparison of the output
    // might show less plainly.
    EXPECT_EQ(console.lines_read(), static_cast<int>(c.typed.size()));
}

const std::string& ask = screen::set_parameter_ok;
// A field of 200 zeros and a 1 (longer than the 79 characters a field keeps), and 40 fields.
const char* const over_long_field =
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001\n";
// Shows that the fields are counted before their values are judged: the third one, "3", is no
// valid mode and would give 0x5000, yet 'R' returns 0x5200.
const char* const many_fields =
    "1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9,0\n";
// The replies to the three status reads, in order. In the first, the leading field is the device
// code, the fourth the kind in hexadecimal and the last the width: an EEPROM has 10 in the fourth,
// a word device 1 in the last. The second reply is the highest address.
const std::vector<std::string> status_27 = {"00:27,0,0,00,0", "00:1FFFF", "00:0,0"};
const std::vector<std::string> status_reads = {"US0", "US1", "US2"};

// Puts the reply or request of the select itself in front of the shared status lists. `a` is taken
// by value, so the shared constants stay unchanged. The cases must spell out the vector type on
// the left, as a bare braced list cannot be an operand.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes the addresses as finished five-digit text and does no padding of its own, so the command's
// formatting is really tested: "7FFF" typed must appear as "07FFF".
std::string range(const char* start, const char* end) {
    return std::string("  start address = ") + start + "H\n  end address   = " + end + "H\n";
}

// For the four operations, which show a mode line after the range; erase has no mode and uses
// range() alone.
std::string range_mode(const char* start, const char* end, const char* mode) {
    return range(start, end) + "  mode          = " + mode + "\n";
}

// With a code, 'T' sends "TS" and the code, then reads the status; with none it only reads the
// status. The size shown is the highest address plus one: 0x1FFFF + 1 = 0x20000, 128 KBYTE. The
// code is shown as a number, so "2" stays "2" although the unit reports "02". A code is one or two
// hexadecimal digits, anything else being 0x5000. In "27," the comma opens a second, empty field,
// which makes the count wrong: 0x5200. After an error reply no status read follows.
INSTANTIATE_TEST_SUITE_P(
    Select, DeviceCommand,
    ::testing::Values(
        CommandCase{"none_selected", 'T', no_device, 0, "\n", {}, {}, 0x4000, "*Device select\n", {}},
        CommandCase{"code_27",
                    'T',
                    no_device,
                    0,
                    "27\n",
                    {},
                    std::vector<std::string>{"00:1FFFF"} + status_27,
                    0xFD,
                    "*Device select\nOK: code = 27  128KBYTE EPROM\n",
                    std::vector<std::string>{"TS27"} + status_reads},
        CommandCase{"shows_the_selected_one",
                    'T',
                    eprom,
                    0,
                    "\n",
                    {},
                    status_27,
                    0xFD,
                    "*Device select\nOK: code = 27  128KBYTE EPROM\n",
                    status_reads},
        CommandCase{"eeprom_8k",
                    'T',
                    no_device,
                    1,
                    "50\n",
                    {},
                    {"00:1FFF", "00:50,0,0,10,0", "00:1FFF", "00:0,0"},
                    0xFD,
                    "*Device select\nOK: code = 50  8KBYTE EEPROM\n",
                    std::vector<std::string>{"TS50"} + status_reads},
        CommandCase{"flash_512k_lower_case",
                    'T',
                    eprom,
                    0,
                    " 6a \n",
                    {},
                    {"00:7FFFF", "00:6A,0,0,20,0", "00:7FFFF", "00:0,0"},
                    0xFD,
                    "*Device select\nOK: code = 6A  512KBYTE FLASH MEMORY\n",
                    std::vector<std::string>{"TS6A"} + status_reads},
        CommandCase{"word_device",
                    'T',
                    no_device,
                    0,
                    "41\n",
                    {},
                    {"00:FFFF", "00:41,0,0,00,1", "00:FFFF", "00:0,0"},
                    0xFD,
                    "*Device select\nOK: code = 41  64KWORD EPROM\n",
                    std::vector<std::string>{"TS41"} + status_reads},
        CommandCase{"other_kind_is_flash",
                    'T',
                    no_device,
                    0,
                    "2\n",
                    {},
                    {"00:3FFFF", "00:02,0,0,30,0", "00:3FFFF", "00:0,0"},
                    0xFD,
                    "*Device select\nOK: code = 2  256KBYTE FLASH MEMORY\n",
                    std::vector<std::string>{"TS2"} + status_reads},
        CommandCase{"not_supported", 'T', eprom, 0, "99\n", {}, {"21"}, 0x21, "*Device select\n", {"TS99"}},
        CommandCase{"refused", 'T', eprom, 0, "99\n", {}, {"85"}, 0x3085, "*Device select\n", {"TS99"}},
        CommandCase{"not_hexadecimal", 'T', eprom, 0, "1G\n", {}, {}, 0x5000, "*Device select\n", {}},
        CommandCase{"three_digits", 'T', eprom, 0, "123\n", {}, {}, 0x5000, "*Device select\n", {}},
        CommandCase{"two_fields", 'T', eprom, 0, "27,\n", {}, {}, 0x5200, "*Device select\n", {}},
        CommandCase{"code_longer_than_its_field",
                    'T',
                    eprom,
                    0,
                    over_long_field,
                    {},
                    {},
                    0x5000,
                    "*Device select\n",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Blank check asks nothing and compares the addresses neither with each other nor with the device:
// "10,5" and "0,FFFFF" both reach the unit. It checks only their number and form. An address has
// at most five hexadecimal digits, so FFFFF passes and 100000 is 0x5100. A missing start becomes 0
// and a missing end the highest address; lower-case digits go out in upper case.
INSTANTIATE_TEST_SUITE_P(
    BlankCheck, DeviceCommand,
    ::testing::Values(
        CommandCase{"none_selected", 'B', no_device, 0, "\n", {}, {}, 0x4000, "*Blank check\n", {}},
        CommandCase{"whole_device", 'B', eprom, 0, "\n", {}, {"00"}, 0, "*Blank check\n", {"BL0,1FFFF"}},
        CommandCase{
            "range_sent_as_given", 'B', eprom, 0, "10,5\n", {}, {"00"}, 0, "*Blank check\n", {"BL10,5"}},
        CommandCase{"beyond_the_device_unchecked",
                    'B',
                    eprom,
                    1,
                    "0,FFFFF\n",
                    {},
                    {"00"},
                    0,
                    "*Blank check\n",
                    {"BL0,FFFFF"}},
        CommandCase{"default_start", 'B', eprom, 0, ",ff\n", {}, {"00"}, 0, "*Blank check\n", {"BL0,FF"}},
        CommandCase{"default_end", 'B', eprom, 0, "100\n", {}, {"00"}, 0, "*Blank check\n", {"BL100,1FFFF"}},
        CommandCase{
            "blank_error", 'B', eprom, 0, "\n", {}, {"10:1F0,00"}, 0x10, "*Blank check\n", {"BL0,1FFFF"}},
        CommandCase{"refused", 'B', eprom, 0, "\n", {}, {"22"}, 0x3022, "*Blank check\n", {"BL0,1FFFF"}},
        CommandCase{"three_fields", 'B', eprom, 0, "1,2,3\n", {}, {}, 0x5200, "*Blank check\n", {}},
        CommandCase{"malformed_start", 'B', eprom, 0, "G\n", {}, {}, 0x5100, "*Blank check\n", {}},
        CommandCase{"six_digits", 'B', eprom, 0, "0,100000\n", {}, {}, 0x5100, "*Blank check\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// W, R, P and V send WT, RD, PG and CP, with the mode as a third number: 0 for ALL, 1 for ODD, 2
// for EVEN, chosen by the first letter, so "Each" is EVEN. The form of the addresses is checked
// before the mode, and the mode before the range: "0,1FFFFF,x" gives 0x5100, "5,4,x" gives 0x5000
// and "5,4" gives 0x5100. Unlike blank check, an end beyond the device is refused. With no device
// selected even the heading is left out. The sum is padded to four digits, "1" becoming 0001H.
INSTANTIATE_TEST_SUITE_P(
    Operations, DeviceCommand,
    ::testing::Values(
        CommandCase{"none_selected_no_heading", 'W', no_device, 0, "\n", {}, {}, 0x4000, "", {}},
        CommandCase{"write_at_the_prompt",
                    'W',
                    eprom,
                    0,
                    "0,7FFF\n",
                    {"y"},
                    {"00:3F2A"},
                    0xFD,
                    "*Write device\n" + range_mode("00000", "07FFF", "ALL") + ask + "OK: SUM = 3F2AH\n",
                    {"WT0,7FFF,0"}},
        CommandCase{"enter_alone_is_yes",
                    'R',
                    eprom,
                    0,
                    "\n",
                    {""},
                    {"00:0000"},
                    0xFD,
                    "*Read device\n" + range_mode("00000", "1FFFF", "ALL") + ask + "OK: SUM = 0000H\n",
                    {"RD0,1FFFF,0"}},
        CommandCase{"declined",
                    'P',
                    eprom,
                    0,
                    "\n",
                    {"n"},
                    {},
                    0xFD,
                    "*Program device\n" + range_mode("00000", "1FFFF", "ALL") + ask,
                    {}},
        CommandCase{"end_of_input_is_no",
                    'V',
                    eprom,
                    0,
                    "\n",
                    {},
                    {},
                    0xFD,
                    "*Compare device\n" + range_mode("00000", "1FFFF", "ALL") + ask,
                    {}},
        CommandCase{"unattended_runs_without_asking",
                    'V',
                    eprom,
                    1,
                    "\n",
                    {},
                    {"00:ABCD"},
                    0xFD,
                    "*Compare device\n" + range_mode("00000", "1FFFF", "ALL") + "OK: SUM = ABCDH\n",
                    {"CP0,1FFFF,0"}},
        CommandCase{"odd",
                    'P',
                    eprom,
                    1,
                    ",,o\n",
                    {},
                    {"00:1"},
                    0xFD,
                    "*Program device\n" + range_mode("00000", "1FFFF", "ODD") + "OK: SUM = 0001H\n",
                    {"PG0,1FFFF,1"}},
        CommandCase{"even_by_its_first_letter",
                    'W',
                    eprom,
                    1,
                    "100,1ff,Each\n",
                    {},
                    {"00:FFFF"},
                    0xFD,
                    "*Write device\n" + range_mode("00100", "001FF", "EVEN") + "OK: SUM = FFFFH\n",
                    {"WT100,1FF,2"}},
        CommandCase{"all_written_out",
                    'R',
                    word_eprom,
                    1,
                    "0,FFFF,all\n",
                    {},
                    {"00:8000"},
                    0xFD,
                    "*Read device\n" + range_mode("00000", "0FFFF", "ALL") + "OK: SUM = 8000H\n",
                    {"RD0,FFFF,0"}},
        CommandCase{"bad_mode", 'W', eprom, 0, ",,x\n", {}, {}, 0x5000, "*Write device\n", {}},
        CommandCase{
            "bad_mode_before_bad_range", 'W', eprom, 0, "5,4,x\n", {}, {}, 0x5000, "*Write device\n", {}},
        CommandCase{"beyond_the_device", 'W', eprom, 0, "0,FFFFF\n", {}, {}, 0x5100, "*Write device\n", {}},
        CommandCase{"start_above_end", 'W', eprom, 0, "5,4\n", {}, {}, 0x5100, "*Write device\n", {}},
        CommandCase{"malformed_address_before_bad_mode",
                    'R',
                    eprom,
                    0,
                    "0,1FFFFF,x\n",
                    {},
                    {},
                    0x5100,
                    "*Read device\n",
                    {}},
        CommandCase{"four_fields", 'V', eprom, 0, "1,2,a,4\n", {}, {}, 0x5200, "*Compare device\n", {}},
        CommandCase{"address_longer_than_its_field",
                    'W',
                    eprom,
                    0,
                    over_long_field,
                    {},
                    {},
                    0x5100,
                    "*Write device\n",
                    {}},
        CommandCase{"many_fields", 'R', eprom, 0, many_fields, {}, {}, 0x5200, "*Read device\n", {}},
        CommandCase{"write_error",
                    'W',
                    eprom,
                    1,
                    "\n",
                    {},
                    {"11:1F0,FF,00"},
                    0x11,
                    "*Write device\n" + range_mode("00000", "1FFFF", "ALL"),
                    {"WT0,1FFFF,0"}},
        CommandCase{"refused",
                    'P',
                    eprom,
                    1,
                    "\n",
                    {},
                    {"23"},
                    0x3023,
                    "*Program device\n" + range_mode("00000", "1FFFF", "ALL"),
                    {"PG0,1FFFF,0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The kind of device is looked at before the fields are counted, so an EPROM gives 0xC000 even for
// "1,2,3". An EEPROM range must not run backwards, but its end is not held against the device:
// "100,FFFFF" goes out and the unit refuses it. For kind 0x20 a lone blank already counts as a
// field, so " \n" is 0x5200 while "\n" is accepted. Kind 0x30 is erased whole: "0,FF" still sends
// a bare "ER", with the short question that shows no range.
INSTANTIATE_TEST_SUITE_P(
    Erase, DeviceCommand,
    ::testing::Values(
        CommandCase{"none_selected", 'E', no_device, 0, "\n", {}, {}, 0x4000, "*Erase device\n", {}},
        CommandCase{"eprom", 'E', eprom, 0, "0,FF\n", {}, {}, 0xC000, "*Erase device\n", {}},
        CommandCase{
            "eprom_before_the_count", 'E', eprom, 0, "1,2,3\n", {}, {}, 0xC000, "*Erase device\n", {}},
        CommandCase{"eeprom_range_at_the_prompt",
                    'E',
                    eeprom,
                    0,
                    "100,1FF\n",
                    {"Y"},
                    {"00"},
                    0,
                    "*Erase device\n" + range("00100", "001FF") + ask,
                    {"ER100,1FF"}},
        CommandCase{"eeprom_declined",
                    'E',
                    eeprom,
                    0,
                    "\n",
                    {"no"},
                    {},
                    0xFD,
                    "*Erase device\n" + range("00000", "07FFF") + ask,
                    {}},
        CommandCase{"eeprom_whole_unattended",
                    'E',
                    eeprom,
                    1,
                    "\n",
                    {},
                    {"00"},
                    0,
                    "*Erase device\n" + range("00000", "07FFF"),
                    {"ER0,7FFF"}},
        CommandCase{"eeprom_end_not_checked",
                    'E',
                    eeprom,
                    1,
                    "100,FFFFF\n",
                    {},
                    {"23"},
                    0x3023,
                    "*Erase device\n" + range("00100", "FFFFF"),
                    {"ER100,FFFFF"}},
        CommandCase{"eeprom_start_above_end", 'E', eeprom, 1, "5,4\n", {}, {}, 0x5100, "*Erase device\n", {}},
        CommandCase{"eeprom_malformed", 'E', eeprom, 1, "5,x\n", {}, {}, 0x5100, "*Erase device\n", {}},
        CommandCase{"eeprom_three_fields", 'E', eeprom, 1, "1,2,3\n", {}, {}, 0x5200, "*Erase device\n", {}},
        CommandCase{"eeprom_erase_error",
                    'E',
                    eeprom,
                    1,
                    "\n",
                    {},
                    {"16"},
                    0x16,
                    "*Erase device\n" + range("00000", "07FFF"),
                    {"ER0,7FFF"}},
        CommandCase{"flash_asks_its_own_question",
                    'E',
                    flash,
                    0,
                    "\n",
                    {"y"},
                    {"00"},
                    0,
                    "*Erase device\n  OK? (Y/N)-->",
                    {"ER"}},
        CommandCase{
            "flash_declined", 'E', flash, 0, "\n", {"x"}, {}, 0xFD, "*Erase device\n  OK? (Y/N)-->", {}},
        CommandCase{"flash_unattended", 'E', flash, 1, "\n", {}, {"00"}, 0, "*Erase device\n", {"ER"}},
        CommandCase{"flash_takes_no_field", 'E', flash, 0, "0\n", {}, {}, 0x5200, "*Erase device\n", {}},
        CommandCase{
            "flash_takes_no_empty_field", 'E', flash, 0, " \n", {}, {}, 0x5200, "*Erase device\n", {}},
        CommandCase{"other_kind_erased_whole_fields_ignored",
                    'E',
                    flash_whole,
                    0,
                    "0,FF\n",
                    {"y"},
                    {"00"},
                    0,
                    "*Erase device\n  OK? (Y/N)-->",
                    {"ER"}},
        CommandCase{"other_kind_three_fields",
                    'E',
                    flash_whole,
                    0,
                    "0,1,2\n",
                    {},
                    {},
                    0x5200,
                    "*Erase device\n",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

using DeviceCommandState = LinkFixture;

// The globals describe the device that later commands will work on, so they may change only once
// the unit has accepted the new code. Storing 0x99 before the reply would leave a device selected
// that the unit does not have.
TEST_F(DeviceCommandState, RefusedSelectionKeepsTheOldOne) {
    dcode_f = 1;
    Device_code = 0x27;
    Dac_abs_eadd = 0x1FFFF;
    answer({"21\r\n"});
    EXPECT_EQ(tcmd("99\n"), 0x21);
    EXPECT_EQ(dcode_f, 1);
    EXPECT_EQ(Device_code, 0x27);
    EXPECT_EQ(Dac_abs_eadd, 0x1FFFFu);
}

TEST_F(DeviceCommandState, SelectionShownEvenWhenTheStatusReadFails) {
    // No device before; the select succeeds, the status reads go unanswered.
    D_type = 0;
    // The status reply that would supply the kind never comes, so the word EEPROM has to come from
    // this value. The size does not depend on it: the reply to the select gives 1FFF, and 0x1FFF +
    // 1 is 8 KBYTE.
    D_type2 = 0x10;
    answer({"00:1FFF\r\n"});
    EXPECT_EQ(tcmd("50\n"), 0xFD);
    EXPECT_EQ(console.out(), "*Device select\nOK: code = 50  8KBYTE EEPROM\n");
    EXPECT_EQ(dcode_f, 1);
    // The first unanswered read ends the series: US1 and US2 are not sent.
    EXPECT_EQ(requests(), (std::vector<std::string>{"TS50\r\n", "US0\r\n"}));
}

// Two commands run in one test so that what the second leaves alone can be seen. The globals
// filled here are read later, when the message for the result is made up.
TEST_F(DeviceCommandState, ErrorDetailsAreStoredForTheMessage) {
    dcode_f = 1;
    D_type = 1;
    Dac_abs_eadd = 0xFFFF;
    Mode = 1;
    // One reply for each of the two commands. The first carries an address and two data values,
    // the second an address and one value.
    answer({"12:FFF0,ABCD,1234\r\n", "10:20,00FF\r\n"});
    EXPECT_EQ(dac_cmd("\n", 'V'), 0x12);
    EXPECT_EQ(msg_address, 0xFFF0u);
    EXPECT_EQ(msg_bdata, 0xABCD);
    EXPECT_EQ(msg_ddata, 0x1234);
    EXPECT_EQ(bcmd("\n"), 0x10);
    EXPECT_EQ(msg_address, 0x20u);
    // Still the value from the compare before it: a blank error reports only what the device
    // holds, which goes to msg_ddata, and leaves msg_bdata untouched.
    EXPECT_EQ(msg_bdata, 0xABCD);
    EXPECT_EQ(msg_ddata, 0x00FF);
    // This fixture is the plain LinkFixture, without the TearDown of DeviceCommand that resets
    // Mode, so the test does it by hand.
    Mode = 0;
}

// The unit gets its request but stays silent until the escape, so the command is still waiting
// when the key arrives. The reply "34" then comes back as 0x34, without the 0x3000 that marks a
// refusal.
TEST_F(DeviceCommandState, EscapeDuringAnOperationIsAUserBreak) {
    dcode_f = 1;
    Dac_abs_eadd = 0x7FFFF;
    Mode = 1;
    answer_escape("34\r\n");
    // 27 is the escape key, the same byte as the \x1b expected below. It is scheduled before the
    // call because dac_cmd returns only when the operation is over.
    at(3000, [this] { keyboard.push(27); });
    EXPECT_EQ(dac_cmd("\n", 'W'), 0x34);
    // The escape goes out as a single byte with no line end, right behind the request.
    EXPECT_EQ(sent(), "WT0,7FFFF,0\r\n\x1b");
    EXPECT_EQ(console.console(), "WAIT\r");
    Mode = 0;
}

}  // namespace
}  // namespace link_test
