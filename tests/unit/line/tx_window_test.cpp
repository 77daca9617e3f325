// The transmit window of a termios line: what a look at CTS and the output queue lets be written
// before the next look, so that no more than 16 bytes go out after the peer has dropped CTS.
#include "line/tx_window.h"

#include <gtest/gtest.h>

namespace {

TEST(TxWindow, ShutUntilTheFirstLook) {
    host::TxWindow w;
    EXPECT_EQ(w.room(), 0u);
    EXPECT_FALSE(w.cts());
    EXPECT_FALSE(w.just_looked());
}

TEST(TxWindow, LookOpensWhatTheQueueLeavesOfSixteen) {
    struct Case {
        bool cts;
        std::size_t queued;
        std::size_t room;
    };
    const Case cases[] = {
        {true, 0, 16},   {true, 1, 15}, {true, 15, 1}, {true, 16, 0},
        {true, 4095, 0}, {false, 0, 0}, {false, 8, 0}, {false, 16, 0},
    };
    for (const Case& c : cases) {
        host::TxWindow w;
        w.looked(c.cts, c.queued);
        EXPECT_EQ(w.room(), c.room) << "cts " << c.cts << " queued " << c.queued;
        EXPECT_EQ(w.cts(), c.cts) << "cts " << c.cts << " queued " << c.queued;
        EXPECT_TRUE(w.just_looked());
    }
}

// However the window is used up, bytes written since a look never exceed what it allowed: with what
// was queued at the look, at most 16 can follow a drop of CTS.
TEST(TxWindow, WritesOnlyShrinkItUntilTheNextLook) {
    host::TxWindow w;
    w.looked(true, 3);
    std::size_t written = 0;
    for (std::size_t n : {5u, 1u, 6u}) {
        w.sent(n);
        written += n;
        EXPECT_EQ(w.room(), 13u - written);
        EXPECT_FALSE(w.just_looked());
    }
    w.sent(1);
    EXPECT_EQ(w.room(), 0u);
    EXPECT_TRUE(w.cts());  // the last look's CTS, until the next look
    w.looked(false, 0);
    EXPECT_EQ(w.room(), 0u);
    EXPECT_FALSE(w.cts());
}

// A look that found the window shut counts once: the line then pauses and looks again.
TEST(TxWindow, ShutWindowIsLookedAtAgainAfterAPause) {
    host::TxWindow w;
    w.looked(true, 16);
    EXPECT_TRUE(w.just_looked());
    w.stale();
    EXPECT_FALSE(w.just_looked());
    w.looked(true, 10);
    EXPECT_EQ(w.room(), 6u);
}

// A line's room to send: the window while it is open, without a look; once it is used up, one look,
// and a shut window found by a look a moment ago is not looked at again until the line has paused.
TEST(TxWindow, RoomLooksOnlyWhenTheWindowIsUsedUpAndNotTwiceWithoutAPause) {
    host::TxWindow w;
    int looks = 0;
    std::size_t queued_at_look = 0;
    auto look = [&] {
        ++looks;
        w.looked(true, queued_at_look);
    };
    EXPECT_EQ(w.room_after_look(look), 16u);  // the first look opens it
    EXPECT_EQ(looks, 1);
    w.sent(10);
    EXPECT_EQ(w.room_after_look(look), 6u);
    EXPECT_EQ(looks, 1) << "an open window is used without a look";
    w.sent(6);
    queued_at_look = 16;  // nothing has gone out yet
    EXPECT_EQ(w.room_after_look(look), 0u);
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(w.room_after_look(look), 0u);
    EXPECT_EQ(looks, 3) << "the shut window's look was made stale: the next call looks again";
    w.looked(true, 16);  // a look of cts(), a moment before
    EXPECT_EQ(w.room_after_look(look), 0u);
    EXPECT_EQ(looks, 3) << "the look cts() just made counts";
    queued_at_look = 4;
    EXPECT_EQ(w.room_after_look(look), 12u);
    EXPECT_EQ(looks, 4);
}

TEST(TxWindow, ForgetShutsIt) {
    host::TxWindow w;
    w.looked(true, 0);
    w.forget();
    EXPECT_EQ(w.room(), 0u);
    EXPECT_FALSE(w.cts());
    EXPECT_FALSE(w.just_looked());
}

// A window of another size (a real port's under CRTSCTS) opens as far as its size allows, and says
// how far the queue must go down before half of it is free again: what a wait for room sleeps for.
TEST(TxWindow, LargerWindowAndTheBytesToGoForHalfOfIt) {
    host::TxWindow w(64);
    EXPECT_EQ(w.size(), 64u);
    w.looked(true, 10);
    EXPECT_EQ(w.room(), 54u);
    EXPECT_EQ(w.queued(), 10u);
    EXPECT_EQ(w.to_go_for_half(), 0u);
    w.sent(54);
    EXPECT_EQ(w.room(), 0u);
    EXPECT_EQ(w.queued(), 64u);
    EXPECT_EQ(w.to_go_for_half(), 32u);
    w.looked(true, 40);
    EXPECT_EQ(w.room(), 24u);
    EXPECT_EQ(w.to_go_for_half(), 8u);
    w.looked(false, 40);
    EXPECT_EQ(w.room(), 0u) << "CTS off opens nothing, whatever the queue";
}

}  // namespace
