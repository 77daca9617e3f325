// A unit's end from its result codes, the codes' texts, and the exit status.
#include "gang/outcome.h"

#include <gtest/gtest.h>

namespace gang {
namespace {

TEST(Outcome, CodeTextsAreTheControllersEnglishTexts) {
    EXPECT_EQ(code_text(0x00), "OK");
    // 0xFD is a second code for success, here and in code_succeeded below.
    EXPECT_EQ(code_text(0xFD), "OK");
    EXPECT_EQ(code_text(0x12), "verify error");
    EXPECT_EQ(code_text(0x10), "blank error");
    EXPECT_EQ(code_text(0x30), "check sum error");
    EXPECT_EQ(code_text(0x1000), "Communication Error.");
    EXPECT_EQ(code_text(0x2000), "Communication Error.");
    // The low byte of a 0x30xx code is put into the text in hexadecimal, so 0x3041 ends in 41.
    EXPECT_EQ(code_text(0x3041), "return of Marvix is 41");
    EXPECT_EQ(code_text(0x5003), "Parameter Error.");  // the low byte counts only for a refusal
    EXPECT_EQ(code_text(0x5100), "Address Error.");
    EXPECT_EQ(code_text(0xA000), "Code not found.");
    EXPECT_EQ(code_text(0x6000), "Code not found.");
    // A code without a text still gives a message, with the code in hexadecimal, so that a report
    // never has an empty reason for it.
    EXPECT_EQ(code_text(0x22), "status 22 without a text");
}

TEST(Outcome, CommunicationFailuresAreUnreachableTheRestFailed) {
    // Only these two codes of the five tried mean that the unit could not be reached; 0x3013, an
    // answer with a status in it, counts as a failure.
    EXPECT_EQ(result_of_code(0x1000), UnitResult::unreachable);
    EXPECT_EQ(result_of_code(0x2000), UnitResult::unreachable);
    EXPECT_EQ(result_of_code(0x12), UnitResult::failed);
    EXPECT_EQ(result_of_code(0x3013), UnitResult::failed);
    EXPECT_EQ(result_of_code(0x8000), UnitResult::failed);
    EXPECT_TRUE(code_succeeded(0));
    EXPECT_TRUE(code_succeeded(0xFD));
    EXPECT_FALSE(code_succeeded(0x34));
}

TEST(Outcome, ExitStatusIsTheHighestThatApplies) {
    using R = UnitResult;
    // No units at all count as success.
    EXPECT_EQ(exit_status({}), 0);
    EXPECT_EQ(exit_status({R::passed, R::passed}), 0);
    EXPECT_EQ(exit_status({R::passed, R::failed}), 1);
    // The statuses rise from passed 0 through failed 1, unreachable 2 and busy 3 to cancelled 4.
    // The highest one wins wherever it stands in the list, so unreachable, failed, passed gives 2.
    EXPECT_EQ(exit_status({R::unreachable, R::failed, R::passed}), 2);
    EXPECT_EQ(exit_status({R::failed, R::busy, R::unreachable}), 3);
    EXPECT_EQ(exit_status({R::cancelled, R::busy, R::failed}), 4);
    // Lies outside 0 to 4, so a script can tell a refused job from the result of a run.
    EXPECT_EQ(exit_bad_job, 64);
}

}  // namespace
}  // namespace gang
