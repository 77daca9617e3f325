// What the handlers share: the number fields the device, buffer and file commands read their
// addresses and offsets with, the WAIT line on the console, and the confirmation that only the
// prompt asks for.
#include "mx40c/handler_kit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mx40c/shell.h"
#include "support/host_doubles.h"
#include "support/param_names.h"

namespace {

struct Field {
    std::string text;
    int digits;
    bool taken;
    std::uint32_t value;  // with the fallback 0x1234 for an empty field
};

class NumberField : public ::testing::TestWithParam<Field> {};

TEST_P(NumberField, TakesAtMostItsDigitsOrTheFallback) {
    const Field& f = GetParam();
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(number_param(f.text.c_str(), f.digits, 0x1234, &value), f.taken);
    EXPECT_EQ(value, f.taken ? f.value : 0xDEAD);  // a refused field leaves the value alone
    if (f.digits == address_digits) {
        std::uint32_t address = 0xDEAD;
        EXPECT_EQ(address_param(f.text.c_str(), 0x1234, &address), f.taken);
        EXPECT_EQ(address, value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, NumberField,
    ::testing::Values(Field{"", address_digits, true, 0x1234}, Field{"0", address_digits, true, 0},
                      Field{"7FFFF", address_digits, true, 0x7FFFF},
                      Field{"fffff", address_digits, true, 0xFFFFF}, Field{"00001", address_digits, true, 1},
                      Field{"100000", address_digits, false, 0}, Field{"12G", address_digits, false, 0},
                      Field{"-1", address_digits, false, 0},
                      Field{"FFFFFFFF", offset_digits, true, 0xFFFFFFFF},
                      Field{"123456789", offset_digits, false, 0}),
    [](const auto& info) {
        return test_names::joined(
            {"field", test_names::spelled(info.param.text), "width", std::to_string(info.param.digits)});
    });

TEST(HandlerKit, WaitGoesToTheConsoleOnly) {
    testing_host::ConsoleGuard guard;
    show_wait();
    EXPECT_EQ(guard.console.console(), "WAIT\r");
    EXPECT_EQ(guard.console.out(), "");
}

int asked = 0;
int answer = 0;
int ask() {
    ++asked;
    return answer;
}

// At the prompt the answer decides; from the command line or a response file nothing is asked.
TEST(HandlerKit, ConfirmationIsAskedOnlyAtThePrompt) {
    struct Case {
        int mode;
        int answer;
        bool confirmed;
        int asked;
    };
    for (const Case c :
         {Case{0, 1, true, 1}, Case{0, 0, false, 1}, Case{1, 0, true, 0}, Case{2, 0, true, 0}}) {
        Mode = c.mode;
        answer = c.answer;
        asked = 0;
        EXPECT_EQ(confirmed_by(ask), c.confirmed) << c.mode << " " << c.answer;
        EXPECT_EQ(asked, c.asked) << c.mode << " " << c.answer;
    }
    Mode = 0;
}

}  // namespace
