// The operation requests over the IBM PC driver with a scripted unit: the request texts, what each
// answer stores and returns, the wait of the long requests and ESC during it, and the dump.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "mx40c/comunic.h"

namespace link_test {
namespace {

using Requests = std::vector<std::string>;

// ---- short requests

struct ShortCase {
    const char* name;
    // A plain function pointer, so each request and its arguments are fixed in one of the small
    // functions below and the table stays a list of constants.
    std::uint16_t (*call)();
    const char* request;
    // Given without its line end; the test adds CR LF before scripting it.
    const char* reply;
    std::uint16_t result;
    std::uint32_t highest;  // Dac_abs_eadd afterwards; 0x1234 before
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ShortCase& c, std::ostream* os) {
    *os << c.name;
}

// The output goes to the global rather than to a local, so that the test body can check it after a
// call through a pointer without arguments.
std::uint16_t select_27() {
    return comu_ts(0x27, &Dac_abs_eadd);
}
std::uint16_t select_1() {
    return comu_ts(0x01, &Dac_abs_eadd);
}
std::uint16_t select_ff() {
    return comu_ts(0xFF, &Dac_abs_eadd);
}
std::uint16_t type_high() {
    return comu_tw(1);
}
std::uint16_t type_low() {
    return comu_tw(0);
}
std::uint16_t start_7ffff() {
    return comu_bs(0x7FFFF);
}
std::uint16_t start_0() {
    return comu_bs(0);
}

// TEST_P needs both bases: the fixture supplies the scripted unit and the clock, the interface
// supplies GetParam().
class ShortRequest : public LinkFixture, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortRequest, SendsItsTextAndReadsItsStatus) {
    const ShortCase& c = GetParam();
    // A known value that no reply in the table carries, so an output left alone can be told from
    // one that was stored or zeroed.
    Dac_abs_eadd = 0x1234;
    answer({std::string(c.reply) + "\r\n"});
    EXPECT_EQ(c.call(), c.result);
    // Compares the whole list, so a request sent twice fails as well as one with a wrong text.
    EXPECT_EQ(requests(), Requests{c.request});
    EXPECT_EQ(Dac_abs_eadd, c.highest);
}

// The results follow one scheme: status 00 gives 0, a readable refusal gives 0x3000 plus the
// status (85 becomes 0x3085), and an unreadable status gives 0x2000. Select alone has a case that
// passes 21 through unchanged. The address is stored only with status 00 and is read from at most
// five characters, so 123456 becomes 0x12345.
INSTANTIATE_TEST_SUITE_P(
    Requests, ShortRequest,
    ::testing::Values(
        ShortCase{"select", select_27, "TS27\r\n", "00:1FFFF", 0, 0x1FFFF},
        ShortCase{"select_no_leading_zero", select_1, "TS1\r\n", "00:7FFF", 0, 0x7FFF},
        ShortCase{"select_ff", select_ff, "TSFF\r\n", "00:3ffff", 0, 0x3FFFF},
        ShortCase{"select_without_address", select_27, "TS27\r\n", "00", 0, 0x1234},
        ShortCase{"select_address_cut_to_5", select_27, "TS27\r\n", "00:123456", 0, 0x12345},
        ShortCase{"select_not_supported", select_27, "TS27\r\n", "21", 0x21, 0x1234},
        ShortCase{"select_not_supported_with_text", select_27, "TS27\r\n", "21:1FFFF", 0x21, 0x1234},
        ShortCase{"select_refused", select_27, "TS27\r\n", "85", 0x3085, 0x1234},
        ShortCase{"select_refused_with_address", select_27, "TS27\r\n", "20:1FFFF", 0x3020, 0x1234},
        // A status field that is not two hexadecimal digits is no reply: never status 00 or 01.
        ShortCase{"select_status_without_digits", select_27, "TS27\r\n", "OK:FF", 0x2000, 0x1234},
        ShortCase{"select_echoed", select_27, "TS27\r\n", "TS27", 0x2000, 0x1234},
        ShortCase{"type_high", type_high, "TW1\r\n", "00", 0, 0x1234},
        ShortCase{"type_low_refused", type_low, "TW0\r\n", "20", 0x3020, 0x1234},
        ShortCase{"type_user_break_is_a_refusal", type_low, "TW0\r\n", "34", 0x3034, 0x1234},
        ShortCase{"start", start_7ffff, "BS7FFFF\r\n", "00", 0, 0x1234},
        ShortCase{"start_refused", start_0, "BS0\r\n", "23", 0x3023, 0x1234},
        ShortCase{"start_status_of_one_digit", start_0, "BS0\r\n", "1:2", 0x2000, 0x1234}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, ShortRequestsMakeOneAttemptAtTheirAnswer) {
    Dac_abs_eadd = 0x1234;
    // Nothing is scripted yet, so this call and the two after it run into the silence of the unit.
    EXPECT_EQ(comu_ts(0x27, &Dac_abs_eadd), 0x2000);
    EXPECT_EQ(clock.slept_ms(), 32767u);  // the driver's wait for the first byte, once
    EXPECT_EQ(comu_tw(1), 0x2000);
    EXPECT_EQ(comu_bs(0x100), 0x2000);
    // Three calls, three texts: a request that gets no answer is not repeated.
    EXPECT_EQ(requests(), (Requests{"TS27\r\n", "TW1\r\n", "BS100\r\n"}));
    EXPECT_EQ(Dac_abs_eadd, 0x1234u);

    // Over the limit of 20: a reply failure as well.
    answer({"00:1FFFF" + std::string(11, ' ') + "\r\n"});
    // The reply has 8 characters, 11 blanks and CR LF, 21 in all. Its status and address would be
    // readable on their own, but the line fails as a whole and the address is not stored.
    EXPECT_EQ(comu_ts(0x27, &Dac_abs_eadd), 0x2000);
    EXPECT_EQ(Dac_abs_eadd, 0x1234u);
}

TEST_F(LinkFixture, EveryRequestFailsAtOnceWhenItCannotBeSent) {
    // Makes the sending itself fail, which must give 0x1000 and not the 0x2000 of a missing
    // answer.
    peer_->write_ok = false;
    std::uint32_t address = 7;
    // Different start values for the outputs; none of the calls below may write to them.
    std::uint16_t data = 8, bdata = 9, sum = 10;
    EXPECT_EQ(comu_ts(0x27, &address), 0x1000);
    EXPECT_EQ(comu_tw(1), 0x1000);
    EXPECT_EQ(comu_bs(0), 0x1000);
    EXPECT_EQ(comu_dac("WT", 0, 0x1FFFF, 0, 0, &address, &bdata, &data, &sum), 0x1000);
    EXPECT_EQ(comu_er(0, 0xFF, 0x10), 0x1000);
    EXPECT_EQ(comu_mv(0, 0xFF, 0x100), 0x1000);
    EXPECT_EQ(comu_cl(), 0x1000);
    EXPECT_EQ(comu_bl(0, 0xFF, &address, &data, 0), 0x1000);
    EXPECT_EQ(clock.sleeps(), 0);  // nothing was read
    EXPECT_EQ(address, 7u);
    // The three 16-bit outputs are checked together: they must still add up to 27.
    EXPECT_EQ(data + bdata + sum, 8 + 9 + 10);
}

// A line that is no status line, answered to each request that expects one: the reply failure, and
// one line on standard error that says why, naming the request; an echo of the request is named so.
TEST_F(LinkFixture, ALineWithoutAStatusIsNoReply) {
    struct Case {
        std::uint16_t (*call)();
        const char* reply;
        // The complete message where the reply echoes the request, or null where the message is
        // built from the shown entry of the same index and the common ending.
        const char* cause;
    };
    const std::string not_a_status =
        ", is no status of two hexadecimal digits: another device or program answers on the line, or the "
        "rate is not the unit's.\n";
    const Case cases[] = {
        {[] { return comu_on(); }, "ON",
         "The reply to ON is the request itself: the line echoes (a loopback "
         "plug, or a relay with echo on).\n"},
        {[] { return comu_on(); }, "ZZ", nullptr},
        {[] { return comu_ts(0x27, &Dac_abs_eadd); }, "TS27",
         "The reply to TS27 is the request itself: the line echoes (a loopback plug, or a relay with echo "
         "on).\n"},
        {[] { return comu_tw(1); }, "\xff\xff\"\x01", nullptr},
        {[] { return comu_cl(); }, "CL",
         "The reply to CL is the request itself: the line echoes (a loopback "
         "plug, or a relay with echo on).\n"},
        {[] { return comu_dac("WT", 0, 0x7FFF, 0, 0, &msg_address, &msg_bdata, &msg_ddata, &msg_sum); },
         ":10000000FFFFFFFF", nullptr},
        {[] { return comu_bl(0, 0xFF, &msg_address, &msg_ddata, 0); }, "BL0", nullptr},
    };
    // Runs parallel to cases and must keep its length and order; an entry is null exactly where
    // the case has its own cause. Bytes that cannot be printed, and the quote itself, appear as \x
    // and two digits. BL0 is only the beginning of the request BL0,FF, so it counts as an
    // unreadable status and not as an echo.
    const char* const shown[] = {nullptr,
                                 "The reply to ON, \"ZZ\"",
                                 nullptr,
                                 "The reply to TW1, \"\\xFF\\xFF\\x22\\x01\"",
                                 nullptr,
                                 "The reply to WT0,7FFF,0, \":10000000FFFFFFFF\"",
                                 "The reply to BL0,FF, \"BL0\""};
    Dac_abs_eadd = 0x1234;
    msg_sum = 0x5555;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The captured error text grows from case to case, so its length before the call marks
        // where the message of this case begins.
        const std::size_t before = console.err().size();
        answer({std::string(cases[i].reply) + "\r\n"});
        EXPECT_EQ(cases[i].call(), 0x2000) << cases[i].reply;
        // The entry in shown is turned into a string only when cause is null, which keeps its null
        // entries from ever being used.
        const std::string expected = cases[i].cause ? cases[i].cause : std::string(shown[i]) + not_a_status;
        EXPECT_EQ(console.err().substr(before), expected) << cases[i].reply;
    }
    EXPECT_EQ(Dac_abs_eadd, 0x1234u);
    EXPECT_EQ(msg_sum, 0x5555);
    // The explanations belong on standard error alone; standard output must stay empty.
    EXPECT_EQ(console.out(), "");
}

// ---- device operations

struct DacCase {
    const char* name;
    // Decides how wide the data fields are read: with 0 two characters each, with 1 four. The
    // field ABCD thus gives 0xAB or 0xABCD.
    std::uint8_t dtype;
    const char* reply;
    std::uint16_t result;
    std::uint32_t address;  // the msg_ variables afterwards; 0xAAAAA, 0xBBBB, 0xDDDD, 0x5555 before
    std::uint16_t bdata;
    std::uint16_t ddata;
    std::uint16_t sum;
};

void PrintTo(const DacCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceOperation : public LinkFixture, public ::testing::WithParamInterface<DacCase> {};

// Each case sends the same WT request and varies only the reply and the data width, so a
// difference in the outputs comes from how the reply is taken apart.
TEST_P(DeviceOperation, StoresTheDetailsItsStatusCarries) {
    const DacCase& c = GetParam();
    // Four different patterns, so that a value stored in the wrong variable shows up as clearly as
    // one that should not have been stored.
    msg_address = 0xAAAAA;
    msg_bdata = 0xBBBB;
    msg_ddata = 0xDDDD;
    msg_sum = 0x5555;
    answer({std::string(c.reply) + "\r\n"});
    EXPECT_EQ(comu_dac("WT", 0, 0x1FFFF, 0, c.dtype, &msg_address, &msg_bdata, &msg_ddata, &msg_sum),
              c.result);
    // The data width is not part of the text: cases with dtype 0 and 1 expect the same request.
    EXPECT_EQ(requests(), Requests{"WT0,1FFFF,0\r\n"});
    EXPECT_EQ(msg_address, c.address);
    EXPECT_EQ(msg_bdata, c.bdata);
    EXPECT_EQ(msg_ddata, c.ddata);
    EXPECT_EQ(msg_sum, c.sum);
}

// The status decides where the fields go. 00 carries the sum; 11 and 12 carry address, buffer data
// and device data; 10 carries only address and device data, so in 10:1FFF0,1234 the second field
// lands in ddata and bdata keeps 0xBBBB. Other statuses return 0x3000 plus the status and store
// nothing, even when fields follow. A field missing at the end leaves its variable as it was.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceOperation,
    ::testing::Values(
        DacCase{"success", 0, "00:3F2A", 0, 0xAAAAA, 0xBBBB, 0xDDDD, 0x3F2A},
        DacCase{"success_lower_case", 1, "00:3f2a", 0, 0xAAAAA, 0xBBBB, 0xDDDD, 0x3F2A},
        DacCase{"success_without_sum", 0, "00", 0, 0xAAAAA, 0xBBBB, 0xDDDD, 0x5555},
        DacCase{"success_sum_cut_to_4", 0, "00:12345", 0, 0xAAAAA, 0xBBBB, 0xDDDD, 0x1234},
        DacCase{"write_error_word", 1, "11:1FFF0,ABCD,1234", 0x11, 0x1FFF0, 0xABCD, 0x1234, 0x5555},
        DacCase{"write_error_byte", 0, "11:1F0,FF,00", 0x11, 0x1F0, 0xFF, 0x00, 0x5555},
        DacCase{"write_error_byte_reads_two_characters", 0, "11:1F0,ABCD,1234", 0x11, 0x1F0, 0xAB, 0x12,
                0x5555},
        DacCase{"verify_error_byte", 0, "12:10,AB,CD", 0x12, 0x10, 0xAB, 0xCD, 0x5555},
        DacCase{"verify_error_word", 1, "12:FFFF,0000,FFFE", 0x12, 0xFFFF, 0x0000, 0xFFFE, 0x5555},
        DacCase{"blank_error_leaves_buffer_data", 1, "10:1FFF0,1234", 0x10, 0x1FFF0, 0xBBBB, 0x1234, 0x5555},
        DacCase{"blank_error_byte", 0, "10:7FFFF,00", 0x10, 0x7FFFF, 0xBBBB, 0x00, 0x5555},
        DacCase{"blank_error_without_data", 0, "10:5", 0x10, 0x5, 0xBBBB, 0xDDDD, 0x5555},
        DacCase{"blank_error_without_fields", 0, "10", 0x10, 0xAAAAA, 0xBBBB, 0xDDDD, 0x5555},
        DacCase{"write_error_without_device_data", 0, "11:20,01", 0x11, 0x20, 0x01, 0xDDDD, 0x5555},
        DacCase{"fields_after_separator_runs", 0, "11::20,,01,02", 0x11, 0x20, 0x01, 0x02, 0x5555},
        // The rest of the line begins right after the one separator consumed: ",0" reads as 0.
        DacCase{"rest_after_a_run_of_separators", 0, "11:20,01,,02", 0x11, 0x20, 0x01, 0x00, 0x5555},
        DacCase{"refusal_leaves_everything", 0, "20:1F0,FF,00", 0x3020, 0xAAAAA, 0xBBBB, 0xDDDD, 0x5555},
        DacCase{"erase_error_is_a_refusal_here", 0, "16", 0x3016, 0xAAAAA, 0xBBBB, 0xDDDD, 0x5555},
        DacCase{"user_break_is_a_refusal_unasked", 0, "34", 0x3034, 0xAAAAA, 0xBBBB, 0xDDDD, 0x5555}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, DeviceOperationTexts) {
    std::uint32_t address = 0;
    std::uint16_t bdata = 0, ddata = 0, sum = 0;
    // One reply per call, used up in order.
    answer({"00:0\r\n", "00:0\r\n", "00:0\r\n", "00:0\r\n"});
    EXPECT_EQ(comu_dac("WT", 0, 0x7FFF, 0, 0, &address, &bdata, &ddata, &sum), 0);
    EXPECT_EQ(comu_dac("RD", 0x10, 0x1F, 1, 0, &address, &bdata, &ddata, &sum), 0);
    // The first address follows the two letters without a separator; addresses are upper case
    // hexadecimal without leading zeros.
    EXPECT_EQ(comu_dac("PG", 0xABCDE, 0xFFFFF, 2, 0, &address, &bdata, &ddata, &sum), 0);
    EXPECT_EQ(comu_dac("CP", 0, 0, 0, 1, &address, &bdata, &ddata, &sum), 0);
    EXPECT_EQ(requests(),
              (Requests{"WT0,7FFF,0\r\n", "RD10,1F,1\r\n", "PGABCDE,FFFFF,2\r\n", "CP0,0,0\r\n"}));
}

// ---- erase, move, clear, blank check

TEST_F(LinkFixture, EraseSendsTheRangeOnlyForAnEeprom) {
    // The last two replies go to identical requests and show the two kinds of failure: 16 is
    // returned as it is, 23 with 0x3000 added.
    answer({"00\r\n", "00\r\n", "00\r\n", "16\r\n", "23\r\n"});
    EXPECT_EQ(comu_er(0x100, 0x1FF, 0x10), 0);
    // The same range as in the call before, but with 0x20 as the third argument only the bare ER
    // goes out; 0x30 below behaves alike.
    EXPECT_EQ(comu_er(0x100, 0x1FF, 0x20), 0);
    EXPECT_EQ(comu_er(0, 0x7FFFF, 0x30), 0);
    EXPECT_EQ(comu_er(0, 0x7FFF, 0x10), 0x16);
    EXPECT_EQ(comu_er(0, 0x7FFF, 0x10), 0x3023);
    EXPECT_EQ(requests(), (Requests{"ER100,1FF\r\n", "ER\r\n", "ER\r\n", "ER0,7FFF\r\n", "ER0,7FFF\r\n"}));
}

TEST_F(LinkFixture, MoveAndClear) {
    answer({"00\r\n", "16\r\n", "20\r\n", "00\r\n", "16\r\n"});
    EXPECT_EQ(comu_mv(0, 0xFF, 0x100), 0);
    EXPECT_EQ(comu_mv(0x7FF00, 0x7FFFF, 0x7FFF0), 0x16);
    // The start lies above the end, yet the request is sent as given: judging the range is left to
    // the unit, whose refusal 20 comes back as 0x3020.
    EXPECT_EQ(comu_mv(5, 4, 0), 0x3020);
    EXPECT_EQ(comu_cl(), 0);
    EXPECT_EQ(comu_cl(), 0x3016);  // only the move passes the erase error on
    EXPECT_EQ(requests(),
              (Requests{"BM0,FF,100\r\n", "BM7FF00,7FFFF,7FFF0\r\n", "BM5,4,0\r\n", "CL\r\n", "CL\r\n"}));
}

TEST_F(LinkFixture, BlankCheck) {
    std::uint32_t address = 0xAAAAA;
    std::uint16_t data = 0xDDDD;
    answer({"00\r\n", "10:1234,00\r\n", "10:FFF0,A5A5\r\n", "12:1,2,3\r\n"});
    EXPECT_EQ(comu_bl(0, 0x1FFFF, &address, &data, 0), 0);
    EXPECT_EQ(address, 0xAAAAAu);
    EXPECT_EQ(data, 0xDDDD);
    // With 0 as the last argument the data field is read as two characters; the call with 1 below
    // reads four, A5A5.
    EXPECT_EQ(comu_bl(0, 0x1FFFF, &address, &data, 0), 0x10);
    EXPECT_EQ(address, 0x1234u);
    EXPECT_EQ(data, 0x00);
    // Start 10 is above end 5 and still goes out unchanged, as the list of requests confirms.
    EXPECT_EQ(comu_bl(0x10, 5, &address, &data, 1), 0x10);
    EXPECT_EQ(address, 0xFFF0u);
    EXPECT_EQ(data, 0xA5A5);
    // Status 12 is a plain refusal for the blank check, although comu_dac accepts it with details.
    // Its fields are ignored, so the address from the previous call stays.
    EXPECT_EQ(comu_bl(0, 0xFF, &address, &data, 1), 0x3012);
    EXPECT_EQ(address, 0xFFF0u);
    EXPECT_EQ(requests(), (Requests{"BL0,1FFFF\r\n", "BL0,1FFFF\r\n", "BL10,5\r\n", "BL0,FF\r\n"}));
}

// ---- the wait of the long requests

TEST_F(LinkFixture, LongRequestWaitsMinutesForItsAnswer) {
    // Ten minutes of test clock time, far beyond the 32767 ms after which a short request gives up
    // on its first byte.
    at(10 * 60 * 1000, [this] { peer_->deliver("00:3F2A\r\n"); });
    EXPECT_EQ(comu_dac("WT", 0, 0x7FFFF, 0, 0, &msg_address, &msg_bdata, &msg_ddata, &msg_sum), 0);
    EXPECT_EQ(msg_sum, 0x3F2A);
    // Shows that the result came from the late answer and not from an early return.
    EXPECT_GE(clock.now_ms(), 10u * 60 * 1000);
    EXPECT_EQ(sent(), "WT0,7FFFF,0\r\n");  // never sent again, never cancelled
}

TEST_F(LinkFixture, FailedReadAttemptsDoNotEndTheWait) {
    // An answer cut off twice (each attempt then fails after the driver's wait for the next byte),
    // then a line over the limit of 20, whose tail is read as the next line.
    peer_->deliver("0");
    // The gap of 40000 ms is longer than the wait for a next byte, so the 0 is already given up
    // when the 1 arrives, and the two do not join into one status.
    at(40000, [this] { peer_->deliver("1"); });
    // The 20 letters use up the limit of one line. What follows them, 10:1F,5A, is then read as a
    // line of its own and ends the wait.
    at(80000, [this] {
        peer_->deliver(
            "ABCDEFGHIJKLMNOPQRST"
            "10:1F,5A\r\n");
    });
    EXPECT_EQ(comu_bl(0, 0x1FFF, &msg_address, &msg_ddata, 0), 0x10);
    EXPECT_EQ(msg_address, 0x1Fu);
    EXPECT_EQ(msg_ddata, 0x5A);
    EXPECT_GE(clock.now_ms(), 80000u);
    EXPECT_EQ(sent(), "BL0,1FFF\r\n");
}

TEST_F(LinkFixture, EscapeDuringTheWaitCancels) {
    struct Case {
        const char* unit_says;
        std::uint16_t result;
    };
    // Status 34 is what a cancelled operation reports and is returned unchanged. Any other answer
    // after ESC gets 0x3000 added, even 00: an operation that completed in spite of the ESC is not
    // reported as a plain success. The details after 12 are not stored either.
    for (const Case& c : {Case{"34\r\n", 0x34}, Case{"34:\r\n", 0x34}, Case{"00\r\n", 0x3000},
                          Case{"12:1,2,3\r\n", 0x3012}}) {
        SCOPED_TRACE(c.unit_says);
        // The record of sent bytes would otherwise still hold the request and cancel byte of the
        // previous case.
        peer_->sent.clear();
        answer_escape(c.unit_says);
        msg_address = 0xAAAAA;
        msg_sum = 0x5555;
        // The clock runs on from case to case and at() takes absolute times, so the key press is
        // set relative to this moment.
        const std::uint64_t start = clock.now_ms();
        at(start + 5000, [this] { keyboard.push(27); });
        EXPECT_EQ(comu_dac("PG", 0, 0x7FFFF, 0, 0, &msg_address, &msg_bdata, &msg_ddata, &msg_sum), c.result);
        EXPECT_EQ(sent(), "PG0,7FFFF,0\r\n\x1b");  // the cancel byte alone, no line end
        EXPECT_LT(clock.now_ms(), start + 5100);   // ESC acts at once while the unit is silent
        EXPECT_EQ(msg_address, 0xAAAAAu);
        EXPECT_EQ(msg_sum, 0x5555);
    }
}

TEST_F(LinkFixture, EscapeUnansweredIsAReplyFailure) {
    // The key is waiting before the call starts. The request still goes out first, and the cancel
    // byte follows it.
    keyboard.push(27);
    EXPECT_EQ(comu_cl(), 0x2000);
    EXPECT_EQ(sent(), "CL\r\n\x1b");
}

TEST_F(LinkFixture, EveryLongRequestCanBeCancelled) {
    answer_escape("34\r\n");
    std::uint32_t address = 0;
    std::uint16_t data = 0;
    // std::function is needed here because two of the lambdas capture the local outputs.
    const std::vector<std::function<std::uint16_t()>> calls = {
        [&] { return comu_dac("RD", 0, 1, 0, 0, &address, &data, &data, &data); },
        [] { return comu_er(0, 1, 0x10); },
        [] { return comu_mv(0, 1, 2); },
        [] { return comu_cl(); },
        [&] { return comu_bl(0, 1, &address, &data, 0); },
    };
    for (const auto& call : calls) {
        // Each call takes one ESC from the keyboard, so a new one is needed for the next.
        keyboard.push(27);
        EXPECT_EQ(call(), 0x34);
    }
    EXPECT_EQ(sent(),
              "RD0,1,0\r\n\x1b"
              "ER0,1\r\n\x1b"
              "BM0,1,2\r\n\x1b"
              "CL\r\n\x1b"
              "BL0,1\r\n\x1b");
}

TEST_F(LinkFixture, OtherKeysDuringTheWaitAreThrownAway) {
    // A letter, with an ESC typed right behind it in the same moment: both go, nothing is cancelled.
    at(1000, [this] { keyboard.push_keys({'a', 27}); });
    // A cursor key: 0 and then its code; neither cancels.
    at(2000, [this] { keyboard.push_keys({0, 72}); });
    // A function key typed twice.
    at(3000, [this] { keyboard.push_keys({0, 59, 0, 59}); });
    at(4000, [this] { peer_->deliver("00:0001\r\n"); });
    EXPECT_EQ(comu_dac("CP", 0, 0xFF, 0, 0, &msg_address, &msg_bdata, &msg_ddata, &msg_sum), 0);
    EXPECT_EQ(msg_sum, 1);
    EXPECT_EQ(sent(), "CP0,FF,0\r\n");
    // Ignored keys must be taken out of the keyboard, or the next prompt would receive them.
    EXPECT_EQ(keyboard.pending(), 0u);
}

// ---- the dump

TEST_F(LinkFixture, DumpOfOneAddressTakesOneByte) {
    // The dump is raw bytes, without status, separators or line end; the explicit length fixes the
    // reply at two bytes.
    answer({std::string("\xA5\x5A", 2)});
    std::uint8_t dbuf[16];
    // The pattern shows which elements of the buffer were written.
    std::memset(dbuf, 0xEE, sizeof dbuf);
    // Both ends of the range are included: 5 to 5 is one byte.
    EXPECT_EQ(comu_bd(5, 5, dbuf), 0);
    EXPECT_EQ(requests(), Requests{"SB5,5\r\n"});
    EXPECT_EQ(dbuf[0], 0xA5);
    EXPECT_EQ(dbuf[1], 0xEE);
    EXPECT_EQ(rs_len(), 1u);  // the byte not asked for stays
}

TEST_F(LinkFixture, DumpOfARowTakesEveryByteValue) {
    std::string row;
    // The row includes 00 and FF, so neither a zero byte nor the highest value may be taken for an
    // end or an error.
    for (int i = 0; i < 16; ++i) row += static_cast<char>(i * 17);  // 00, 11, ..., FF
    answer({row});
    std::uint8_t dbuf[16] = {};
    // 7FFFF minus 7FFF0 plus 1 gives the 16 bytes of the row.
    EXPECT_EQ(comu_bd(0x7FFF0, 0x7FFFF, dbuf), 0);
    EXPECT_EQ(requests(), Requests{"SB7FFF0,7FFFF\r\n"});
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dbuf[i], i * 17) << i;
}

TEST_F(LinkFixture, DumpWaitsAboutASecondForEachByte) {
    // The second byte comes late but within its second; the fourth never comes.
    answer({"A"});
    at(900, [this] { peer_->deliver("BC"); });
    std::uint8_t dbuf[8];
    std::memset(dbuf, 0xEE, sizeof dbuf);
    // Eight bytes are asked for and three arrive. The call fails, but the bytes received so far
    // stay in the buffer.
    EXPECT_EQ(comu_bd(0, 7, dbuf), 0x2000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dbuf), 3), "ABC");
    EXPECT_EQ(dbuf[3], 0xEE);  // nothing made up for the byte that did not come
    // 900 ms until B, nothing for C, which arrives with it, and 1001 ms in vain for the fourth
    // byte: the wait starts afresh with each byte.
    EXPECT_EQ(clock.slept_ms(), 900u + 1001u);
}

TEST_F(LinkFixture, DumpWhoseRequestDidNotGoOutFails) {
    peer_->write_ok = false;
    std::uint8_t dbuf[1] = {0xEE};
    // The dump reports an unsent request as 0x2000, where the other requests return 0x1000; a
    // caller cannot tell it from a byte that did not come.
    EXPECT_EQ(comu_bd(0, 0, dbuf), 0x2000);
    EXPECT_EQ(dbuf[0], 0xEE);
}

}  // namespace
}  // namespace link_test
