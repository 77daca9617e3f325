// The unit workers' event lines as mx40gang reads them: every kind, and damaged lines taken for
// nothing rather than half read.
#include "gang/worker_events.h"

#include <gtest/gtest.h>

namespace gang {
namespace {

using K = WorkerEvent::Kind;

// Parses one good line after another into the same event and checks the fields that kind fills.
// Codes and sums are hex without a prefix, while progress counts are decimal. Text after "open
// busy", "open fail" or "begin" is kept whole, with its blanks and colons.
TEST(WorkerEvents, EveryKindIsRead) {
    WorkerEvent e = parse_worker_event("open ok");
    EXPECT_EQ(e.kind, K::open_ok);
    e = parse_worker_event("open busy MXC_COM1=/dev/pts/3: cannot open: busy");
    EXPECT_EQ(e.kind, K::open_busy);
    EXPECT_EQ(e.text, "MXC_COM1=/dev/pts/3: cannot open: busy");
    e = parse_worker_event("open fail MXC_COM1=x: no");
    EXPECT_EQ(e.kind, K::open_fail);
    EXPECT_EQ(e.text, "MXC_COM1=x: no");
    e = parse_worker_event("connect 2000 busy");
    EXPECT_EQ(e.kind, K::connect);
    EXPECT_EQ(e.code, 0x2000);
    EXPECT_TRUE(e.busy);
    e = parse_worker_event("connect 0");
    EXPECT_EQ(e.code, 0);
    // The event before this one was busy, so this also shows that nothing is left over from the
    // last line.
    EXPECT_FALSE(e.busy);
    e = parse_worker_event("begin LHrom.hex,100");
    EXPECT_EQ(e.kind, K::begin);
    EXPECT_EQ(e.text, "LHrom.hex,100");
    e = parse_worker_event("progress lines 4000");
    EXPECT_EQ(e.kind, K::progress);
    EXPECT_TRUE(e.count_lines);
    EXPECT_EQ(e.count, 4000u);
    e = parse_worker_event("progress bytes 65536");
    EXPECT_FALSE(e.count_lines);
    EXPECT_EQ(e.count, 65536u);
    e = parse_worker_event("end FD 1A2B");
    EXPECT_EQ(e.kind, K::end);
    EXPECT_EQ(e.code, 0xFD);
    EXPECT_TRUE(e.sum_given);
    EXPECT_EQ(e.sum, 0x1A2B);
    // The '-' holds the sum's place, so that "busy" is not taken for a sum.
    e = parse_worker_event("end 1000 - busy");
    EXPECT_EQ(e.code, 0x1000);
    EXPECT_FALSE(e.sum_given);
    EXPECT_TRUE(e.busy);
}

TEST(WorkerEvents, DamagedLinesAreNothing) {
    // Codes of more than four hex digits are refused, not cut. The last two lines begin with the
    // letters of a known word, so the whole first word has to match.
    for (const char* line : {"", "open", "open maybe", "connect", "connect 12345", "connect xyz", "end FD",
                             "end FD 12G4", "end 10000 -", "progress", "progress words 3", "progress bytes",
                             "progress bytes 12x", "beginning T27", "endless 0 -"}) {
        EXPECT_EQ(parse_worker_event(line).kind, K::unknown) << '"' << line << '"';
    }
}

}  // namespace
}  // namespace gang
