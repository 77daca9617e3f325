// Parameter splitting and the blank cut.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "mx40c/cmdproc.h"
#include "support/param_names.h"

namespace {

struct Split {
    std::string text;
    int count;
    std::array<std::string, 4> fields;
};

class ParamTest : public ::testing::TestWithParam<Split> {};

TEST_P(ParamTest, SplitsAtCommasAndKeepsTheFirstWord) {
    const Split& s = GetParam();
    std::snprintf(param_str[2], sizeof param_str[2], "stale");
    EXPECT_EQ(param_ck(s.text.c_str()), s.count);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(param_str[i]), s.fields[i]) << "field " << i;
}

const std::string long_field(100, 'A');

INSTANTIATE_TEST_SUITE_P(
    Texts, ParamTest,
    ::testing::Values(Split{"\n", 0, {}}, Split{" \n", 1, {}}, Split{"27\n", 1, {"27"}},
                      Split{"0,3FF,E\n", 3, {"0", "3FF", "E"}}, Split{",FF\n", 2, {"", "FF"}},
                      Split{"A B,C\n", 2, {"A", "C"}}, Split{" 1F \n", 1, {"1F"}},
                      Split{"\t1F\n", 1, {"\t1F"}}, Split{" Insert next device\n", 1, {"Insert"}},
                      Split{"1,2,3,4\n", 4, {"1", "2", "3", "4"}},
                      // more than four fields: the first four are kept, all are counted
                      Split{"1,2,3,4,5,6\n", 6, {"1", "2", "3", "4"}},
                      // text after the last separator is no field; nor is a text without line end
                      Split{"1,2", 1, {"1"}}, Split{"12", 0, {}}, Split{"", 0, {}}, Split{",,,\n", 4, {}},
                      // a field of 80 characters or more keeps its first 79
                      Split{long_field + ",1\n", 2, {std::string(79, 'A'), "1"}},
                      Split{std::string(79, 'B') + "\n", 1, {std::string(79, 'B')}}),
    [](const auto& info) { return test_names::name_of(info.param.text); });

// Which first words were longer than a field holds: a file name cut to what fits would name another
// file, so the file commands refuse it.
struct Cut {
    std::string text;
    std::array<bool, 4> cut;
};

class ParamCutTest : public ::testing::TestWithParam<Cut> {};

TEST_P(ParamCutTest, SaysWhichFirstWordsWereCut) {
    param_ck((std::string(100, 'Z') + "," + std::string(100, 'Z') + "\n").c_str());  // all cut before
    const Cut& c = GetParam();
    param_ck(c.text.c_str());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(param_cut(i), c.cut[i]) << "field " << i;
    EXPECT_FALSE(param_cut(-1));
    EXPECT_FALSE(param_cut(4));
}

INSTANTIATE_TEST_SUITE_P(Texts, ParamCutTest,
                         ::testing::Values(Cut{"\n", {}}, Cut{"name.hex,0\n", {}},
                                           Cut{std::string(79, 'A') + "\n", {}},
                                           Cut{std::string(80, 'A') + "\n", {true}},
                                           // the word ends just where the field is cut: it is whole
                                           Cut{std::string(79, 'A') + " tail\n", {}},
                                           // blanks before it push a short word past the cut
                                           Cut{std::string(75, ' ') + "ABCDEF\n", {true}},
                                           // only a later word of the field is cut, and it is not kept anyway
                                           Cut{"A" + std::string(100, ' ') + "B\n", {}},
                                           Cut{"1," + std::string(100, 'C') + ",2\n", {false, true, false}},
                                           // a fifth field is not kept, cut or not
                                           Cut{"1,2,3,4," + std::string(100, 'E') + "\n", {}}),
                         [](const auto& info) { return test_names::name_of(info.param.text); });

TEST(SpaceCutTest, SkipsBlanksOnlyAndCopiesForward) {
    char text[] = "   AB";
    char target[8] = "xxxxxxx";
    EXPECT_EQ(space_cut(text, target), text + 3);
    EXPECT_STREQ(target, "AB");
    EXPECT_EQ(space_cut(text, nullptr), text + 3);
    EXPECT_STREQ(text, "   AB");

    char same[] = "  X Y ";
    space_cut(same, same);  // the copy may overlap its source
    EXPECT_STREQ(same, "X Y ");

    char tab[] = "\t A";
    EXPECT_EQ(space_cut(tab, nullptr), tab);
    char blanks[] = "   ";
    EXPECT_EQ(*space_cut(blanks, blanks), '\0');
    EXPECT_STREQ(blanks, "");
}

// The blanks before a first word and its whole length as typed: a name that fits the field alone but
// not with the blanks before it is told apart from one that is too long itself.
TEST(ParamBlanks, AreCountedBeforeTheWholeFirstWord) {
    param_ck((std::string(50, ' ') + std::string(50, 'N') + ",  0F\n").c_str());
    EXPECT_TRUE(param_cut(0));
    EXPECT_EQ(param_blanks(0), 50u);
    EXPECT_EQ(param_word_size(0), 50u);
    EXPECT_EQ(param_blanks(1), 2u);
    EXPECT_EQ(param_word_size(1), 2u);
    param_ck((std::string(120, 'N') + " tail\n").c_str());
    EXPECT_EQ(param_blanks(0), 0u);
    EXPECT_EQ(param_word_size(0), 120u);
    EXPECT_EQ(param_blanks(1), 0u);
    EXPECT_EQ(param_word_size(4), 0u);
}

}  // namespace
