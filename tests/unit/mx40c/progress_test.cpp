// The transfers' watcher sees the counts their progress lines show, and nothing changes for the
// terminal when one is set.
#include "mx40c/progress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mx40c/chkfil.h"
#include "mx40c/lfilec.h"
#include "transfer_fixture.h"

namespace {

using namespace transfer_test;

// At namespace scope because watch is a plain function with no object to write to. The log
// outlives each test, so SetUp empties it.
std::vector<std::pair<ProgressCount, std::uint32_t>> seen;

void watch(ProgressCount what, std::uint32_t count) {
    seen.emplace_back(what, count);
}

class Progress : public TransferFixture {
  protected:
    // The log is cleared before watch is installed, so a test finds only the counts of its own
    // transfer.
    void SetUp() override {
        TransferFixture::SetUp();
        seen.clear();
        transfer_watcher = watch;
    }
    // The hook is a global, so it is taken out here or tests that run later in the same process
    // would still write to seen.
    void TearDown() override {
        transfer_watcher = nullptr;
        TransferFixture::TearDown();
    }
};

using Seen = std::vector<std::pair<ProgressCount, std::uint32_t>>;

TEST_F(Progress, ATextLoadCountsItsLines) {
    // Two data records of 16 bytes and the end record: the end record is counted too, hence three
    // counts.
    const std::string file =
        ":10000000000102030405060708090A0B0C0D0E0F78\n:10001000101112131415161718191A1B1C1D1E1F68\n:"
        "00000001FF\n";
    EXPECT_EQ(comu_load(TransferForm::intel_hex, input(file), 0), 0xFD);
    EXPECT_EQ(seen, (Seen{{ProgressCount::lines, 1}, {ProgressCount::lines, 2}, {ProgressCount::lines, 3}}));
    EXPECT_EQ(console.console(), cursor_off() + "Load = 1 line\rLoad = 2 line\rLoad = 3 line\r" +
                                     cursor_on() + upload_clearing + "\r");
}

TEST_F(Progress, ABinaryLoadCountsItsBytesAtEachThousand) {
    // 2500 bytes pass 1000 and 2000; the last 500 reach no further mark, so the full count shows
    // only in the closing line.
    EXPECT_EQ(comu_load(TransferForm::binary, input(std::string(2500, 'x')), 0), 0xFD);
    EXPECT_EQ(seen, (Seen{{ProgressCount::bytes, 1000}, {ProgressCount::bytes, 2000}}));
    EXPECT_EQ(console.out(), "OK: Load =    2500 byte\n");
}

TEST_F(Progress, ATextSaveCountsItsRecords) {
    // One data record between a header and an end record gives three counts, since all of them are
    // lines.
    unit->download = "S00600004844521B\r\nS1130000000102030405060708090A0B0C0D0E0F74\r\nS9030000FC\r\n";
    EXPECT_EQ(comu_save(TransferForm::motorola_s, output(), 0, 0xF, 0), 0xFD);
    EXPECT_EQ(seen, (Seen{{ProgressCount::lines, 1}, {ProgressCount::lines, 2}, {ProgressCount::lines, 3}}));
}

TEST_F(Progress, NoWatcherNoCalls) {
    transfer_watcher = nullptr;
    // 1500 bytes pass the mark at 1000, where a watcher would have been called.
    EXPECT_EQ(comu_load(TransferForm::binary, input(std::string(1500, 'x')), 0), 0xFD);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
