// Names for the cases of value-parameterised tests, as `ctest -N` lists them.
//
// Without a name generator GoogleTest numbers the cases, and without NO_PRETTY_VALUES CMake's test
// discovery appends each case's printed value, which for a struct is a dump of its memory, pointers
// included: the names change from build to build. Every INSTANTIATE_TEST_SUITE_P gives a generator
// built from these, and every gtest_discover_tests says NO_PRETTY_VALUES.
//
// Contract: every function returns a non-empty name of letters, digits and '_' only, as GoogleTest
// requires; name_of never returns digits alone, which the check of test names would take for the
// case number of a table without a generator. Two texts can give one name (the text "x11" and the
// byte 11h both give "x11"); keeping the names of one table apart is the table's business: a
// duplicate stops the test program at start with GoogleTest's "Duplicate parameterized test name"
// error, before any test runs.
#pragma once

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace test_names {

// One byte that may not stand in a name, as a word: the bytes the tables use have words of their
// own, any other is its code ("x11").
inline std::string word_for(unsigned char c) {
    static constexpr struct {
        unsigned char byte;
        const char* word;
    } words[] = {{' ', "sp"},    {'\t', "tab"}, {'\n', "lf"},  {'\r', "cr"},   {0x1B, "esc"},
                 {',', "comma"}, {'.', "dot"},  {';', "semi"}, {':', "colon"}, {'-', "minus"},
                 {'+', "plus"},  {'@', "at"},   {'/', "slash"}};
    for (const auto& w : words)
        if (w.byte == c) return w.word;
    char code[4];
    std::snprintf(code, sizeof code, "x%02X", c);
    return code;
}

// ASCII only, whatever locale a test has set.
inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool stands_in_name(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A text as part of a name: letters, digits and '_' stay, each other byte becomes a word
// ("T27 ;x\n" is "T27_sp_semi_x_lf"), a run of ten or more of one byte is written once with its
// count ("1_200times"), and the empty text is "empty".
inline std::string spelled(std::string_view text) {
    constexpr std::size_t long_run = 10;
    std::string name;
    bool in_word = false;  // the last thing added was a letter or digit of the text
    auto add_token = [&](const std::string& token) {
        if (!name.empty()) name += '_';
        name += token;
        in_word = false;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t run = 1;
        while (i + run < text.size() && static_cast<unsigned char>(text[i + run]) == c) ++run;
        if (run >= long_run) {
            std::string token = stands_in_name(c) ? std::string(1, static_cast<char>(c)) : word_for(c);
            add_token(token.append("_").append(std::to_string(run)).append("times"));
            i += run;
        } else if (stands_in_name(c)) {
            if (!in_word && !name.empty()) name += '_';
            name += static_cast<char>(c);
            in_word = true;
            ++i;
        } else {
            add_token(word_for(c));
            ++i;
        }
    }
    return name.empty() ? "empty" : name;
}

// A text as the whole name of its case: spelled, with a leading "digits_" when it is digits alone.
inline std::string name_of(std::string_view text) {
    std::string name = spelled(text);
    if (std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_digit(c); }))
        return std::string("digits_").append(name);
    return name;
}

// Parts of a name, joined by '_': joined({"code", hex(0x34, 4)}) is "code_0034". Names are built by
// appending only: GCC 12 warns falsely (-Wrestrict) on "text" + std::string in a Release build.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string name;
    for (std::string_view part : parts) {
        if (!name.empty()) name += '_';
        name += part;
    }
    return name;
}

// Texts such as a command line's arguments, each spelled, one after the other; no texts is "none".
inline std::string spelled_list(const std::vector<std::string>& texts) {
    std::string name;
    for (const std::string& text : texts) {
        if (!name.empty()) name += '_';
        name += spelled(text);
    }
    return name.empty() ? "none" : name;
}

// A number in upper-case hexadecimal with at least `digits` digits, as the tables write codes.
inline std::string hex(unsigned long value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

}  // namespace test_names
