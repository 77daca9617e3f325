// The language and encoding come from LC_ALL, then LC_MESSAGES, then LANG, without any installed locale.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "host/console.h"
#include "host/system.h"
#include "support/host_doubles.h"

namespace {

using Env = std::optional<std::string>;
// An absent variable is kept apart from "", so the rows can cover both one that is not there and
// one that is there but empty.
const Env unset = std::nullopt;

struct LocaleCase {
    const char* name;
    // The members stand in order of precedence. The rows fill them by position, so swapping two
    // would still compile and change what the rows mean.
    Env lc_all, lc_messages, lang;
    bool japanese, cp932;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

class LocaleChoice : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleChoice, DecidesLanguageAndEncoding) {
    const LocaleCase& c = GetParam();
    // All three variables are given in each case, so the locale of the machine running the tests
    // cannot decide the result. An LC_ALL left over from outside would otherwise beat the LANG of
    // most rows.
    testing_host::ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages),
        lang("LANG", c.lang);
    // The output encoding outlives the call that sets it, so the guard has to stand before
    // host::apply_locale_encoding().
    testing_host::ConsoleGuard guard;
    EXPECT_EQ(host::locale_is_japanese(), c.japanese);
    EXPECT_EQ(host::locale_is_cp932(), c.cp932);
    host::apply_locale_encoding();
    // Whatever is not cp932 ends up as UTF-8, so ja_JP.eucJP gives Japanese with UTF-8 output.
    EXPECT_EQ(host::output_encoding(), c.cp932 ? host::Encoding::cp932 : host::Encoding::utf8);
}

// The language has to be exactly "ja", so jam_JM is refused. The codeset is compared without
// regard to case and without its modifier: ja_JP.sjis@euro counts as sjis. The names become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Environments, LocaleChoice,
    ::testing::Values(LocaleCase{"nothing_set", unset, unset, unset, false, false},
                      LocaleCase{"c", unset, unset, "C", false, false},
                      LocaleCase{"posix", unset, unset, "POSIX", false, false},
                      LocaleCase{"english_utf8", unset, unset, "en_US.UTF-8", false, false},
                      LocaleCase{"japanese_utf8", unset, unset, "ja_JP.UTF-8", true, false},
                      LocaleCase{"japanese_sjis", unset, unset, "ja_JP.SJIS", true, true},
                      LocaleCase{"japanese_euc", unset, unset, "ja_JP.eucJP", true, false},
                      LocaleCase{"japanese_bare", unset, unset, "ja", true, false},
                      LocaleCase{"japanese_no_codeset", unset, unset, "ja_JP", true, false},
                      LocaleCase{"javanese_is_not_japanese", unset, unset, "jv_ID.UTF-8", false, false},
                      LocaleCase{"language_prefix_ja_only", unset, unset, "jam_JM.UTF-8", false, false},
                      LocaleCase{"codeset_shift_jis", unset, unset, "ja_JP.Shift_JIS", true, true},
                      LocaleCase{"codeset_shiftjis_lower", unset, unset, "ja_JP.shiftjis", true, true},
                      LocaleCase{"codeset_cp932", unset, unset, "ja_JP.CP932", true, true},
                      LocaleCase{"codeset_windows31j", unset, unset, "ja_JP.windows-31j", true, true},
                      LocaleCase{"codeset_with_modifier", unset, unset, "ja_JP.sjis@euro", true, true},
                      LocaleCase{"sjis_codeset_makes_japanese", unset, unset, "en_US.SJIS", true, true},
                      LocaleCase{"lc_all_beats_lang", "C", unset, "ja_JP.UTF-8", false, false},
                      LocaleCase{"lc_all_beats_lc_messages", "ja_JP.SJIS", "en_US.UTF-8", "C", true, true},
                      LocaleCase{"lc_messages_beats_lang", unset, "en_US.UTF-8", "ja_JP.SJIS", false, false},
                      LocaleCase{"lc_messages_japanese", unset, "ja_JP.UTF-8", "C", true, false},
                      LocaleCase{"empty_lc_all_skipped", "", "ja_JP.UTF-8", "C", true, false},
                      LocaleCase{"empty_lc_messages_skipped", unset, "", "ja_JP.SJIS", true, true},
                      LocaleCase{"all_empty", "", "", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocaleName, IsTheFirstSetAndNotEmpty) {
    testing_host::ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", unset), lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(host::locale_name(), "de_DE.UTF-8");
}

TEST(WindowsQuery, IsAPlainHostUnlessATestSaysOtherwise) {
    EXPECT_EQ(host::windows_query(), 0);
    host::set_windows_query_for_test(4);
    EXPECT_EQ(host::windows_query(), 4);
    // The value stays for the whole process, and the first check of this test expects 0, so it is
    // put back.
    host::set_windows_query_for_test(0);
}

}  // namespace
