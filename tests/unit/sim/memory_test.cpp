// The unit's memory rules: buffer mapping, cell rules of each kind, checksums, erase and move.
#include "sim/memory.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// A code that find_device does not know leaves `selected` null, which the operations treat as no
// device selected.
UnitState with_device(std::uint8_t code) {
    UnitState s;
    s.selected = find_device(code);
    return s;
}

// Runs a whole device operation at once and gives its reply.
std::string run(UnitState& s, DeviceOpKind kind, std::uint32_t start, std::uint32_t end,
                std::uint32_t mode = 0) {
    DeviceOp op;
    // A refused request gives its bare two-digit status and no step is made. An accepted one is
    // stepped until step_device_op returns true, and only then is the reply built from `op`.
    const std::uint8_t status = begin_device_op(s, kind, start, end, mode, op);
    if (status != st_ok) return status_text(status);
    while (!step_device_op(s, op, 3)) {
    }
    return device_op_reply(op);
}

// Checks the catalogue from both sides: each code that is found must have a row, and the number
// found must equal the number of rows. If code 62 were lost, no lookup would complain, but `known`
// would be 13 against 14 rows.
TEST(Catalogue, KnowsEveryDeviceAndNothingElse) {
    struct Row {
        std::uint8_t code;
        std::uint32_t highest;
        bool wide;
        Kind kind;
    };
    const Row rows[] = {{0x10, 0x1FFF, false, kind_eprom},  {0x11, 0x3FFF, false, kind_eprom},
                        {0x12, 0x7FFF, false, kind_eprom},  {0x13, 0xFFFF, false, kind_eprom},
                        {0x27, 0x1FFFF, false, kind_eprom}, {0x28, 0x3FFFF, false, kind_eprom},
                        {0x29, 0x7FFFF, false, kind_eprom}, {0x41, 0xFFFF, true, kind_eprom},
                        {0x42, 0x3FFFF, true, kind_eprom},  {0x50, 0x1FFF, false, kind_eeprom},
                        {0x51, 0x7FFF, false, kind_eeprom}, {0x60, 0x1FFFF, false, kind_flash},
                        {0x61, 0x7FFFF, false, kind_flash}, {0x62, 0x3FFFF, false, kind_flash_whole}};
    int known = 0;
    for (int code = 0; code < 256; ++code) {
        const DeviceType* d = find_device(static_cast<std::uint8_t>(code));
        if (d == nullptr) continue;
        ++known;
        bool listed = false;
        for (const Row& r : rows) {
            if (r.code != code) continue;
            listed = true;
            EXPECT_EQ(d->highest, r.highest) << code;
            EXPECT_EQ(d->wide, r.wide) << code;
            EXPECT_EQ(d->kind, r.kind) << code;
        }
        EXPECT_TRUE(listed) << "unexpected device " << code;
    }
    EXPECT_EQ(known, static_cast<int>(std::size(rows)));
}

TEST(Mapping, EightBitModesAndSixteenBitTypes) {
    UnitState s = with_device(0x10);
    s.buffer_start = 0x100;
    // Each byte names its own offset, so an expected value shows which address was read: A3 can
    // only come from 103.
    for (int i = 0; i < 8; ++i) s.buffer[0x100 + i] = static_cast<std::uint8_t>(0xA0 + i);
    struct Row {
        std::uint8_t code, mode, type;
        std::uint32_t cell;
        std::uint16_t expected;
    };
    const Row rows[] = {
        {0x10, 0, 0, 3, 0xA3},    // ALL: start + a
        {0x10, 2, 0, 1, 0xA2},    // EVEN: start + 2a
        {0x10, 1, 0, 1, 0xA3},    // ODD: start + 2a + 1
        {0x41, 0, 0, 1, 0xA3A2},  // Low: the even byte is the low byte
        {0x41, 0, 1, 1, 0xA2A3},  // High: the even byte is the high byte
    };
    for (const Row& r : rows) {
        const Mapping m{find_device(r.code), s.buffer_start, r.mode, r.type};
        EXPECT_EQ(m.get(s, r.cell), r.expected)
            << int(r.code) << " mode " << int(r.mode) << " type " << int(r.type);
    }
    // With 16-bit cells from buffer address 0, cell 2 covers bytes 4 and 5. Type 1 puts the high
    // byte first, so 1234 is stored as 12 34.
    const Mapping high{find_device(0x41), 0, 0, 1};
    high.put(s, 2, 0x1234);
    EXPECT_EQ(s.buffer[4], 0x12);
    EXPECT_EQ(s.buffer[5], 0x34);
}

TEST(DeviceOps, RequestChecks) {
    struct Row {
        std::uint8_t code;  // 0: none selected
        std::uint32_t buffer_start, start, end, mode;
        DeviceOpKind kind;
        std::uint8_t status;
    };
    // The last mapped byte may be 7FFFF at most. Mode 0 on an 8-bit device needs start + end:
    // 7E000 + 1FFF is 7FFFF and fits, 7E001 is one too many. ODD needs start + 2 * end + 1: 7C000
    // + 3FFF is 7FFFF. A 16-bit device also takes two bytes a cell, so 60001 + 1FFFF gives 80000
    // and is refused.
    const Row rows[] = {
        {0, 0, 0, 0, 0, DeviceOpKind::write, st_no_device},
        {0x10, 0, 0, 0x1FFF, 0, DeviceOpKind::write, st_ok},
        {0x10, 0, 0, 0x2000, 0, DeviceOpKind::write, st_range},      // beyond the device
        {0x10, 0, 5, 4, 0, DeviceOpKind::write, st_range},           // start above end
        {0x10, 0, 0, 1, 3, DeviceOpKind::write, st_not_understood},  // no such mode
        {0x41, 0, 0, 1, 1, DeviceOpKind::read, st_not_understood},   // 16-bit: ALL only
        {0x41, 0, 0, 0xFFFF, 0, DeviceOpKind::read, st_ok},
        {0x10, 0x7E001, 0, 0x1FFF, 0, DeviceOpKind::write, st_range},  // mapped past buffer RAM
        {0x10, 0x7E000, 0, 0x1FFF, 0, DeviceOpKind::write, st_ok},
        {0x10, 0x7C000, 0, 0x1FFF, 1, DeviceOpKind::write, st_ok},  // ODD: last byte 7FFFF
        {0x10, 0x7C001, 0, 0x1FFF, 1, DeviceOpKind::write, st_range},
        {0x29, 0x10, 0, 0x7FFFF, 0, DeviceOpKind::blank_check, st_ok},  // a blank check reads no buffer
        {0x41, 0x60001, 0, 0xFFFF, 0, DeviceOpKind::compare, st_range},
    };
    for (const Row& r : rows) {
        UnitState s = with_device(r.code);
        // Code 0 means no selection here, whatever the catalogue says about it.
        s.selected = r.code ? find_device(r.code) : nullptr;
        s.buffer_start = r.buffer_start;
        DeviceOp op;
        EXPECT_EQ(begin_device_op(s, r.kind, r.start, r.end, r.mode, op), r.status)
            << int(r.code) << " " << r.start << ".." << r.end << " mode " << r.mode;
    }
}

// A write passes when the new value has no 1 where the cell already holds 0. Failure replies give
// the status, the cell's address, the value wanted and the value found; a blank check leaves out
// the wanted one.
TEST(DeviceOps, EpromCellsOnlyLoseBits) {
    UnitState s = with_device(0x10);
    s.buffer[0] = 0xF0;
    s.buffer[1] = 0x0F;
    EXPECT_EQ(run(s, DeviceOpKind::write, 0, 1), "00:00FF");  // F0 + 0F
    // 0F over F0 needs bits back: the first cell fails, nothing changes there.
    s.buffer[0] = 0x0F;
    s.buffer[1] = 0x0E;
    // 0E over 0F only clears a bit, so this passes, and the sum covers just the cell written.
    EXPECT_EQ(run(s, DeviceOpKind::write, 1, 1), "00:000E");
    EXPECT_EQ(run(s, DeviceOpKind::write, 0, 1), "11:0,0F,F0");
    EXPECT_EQ(device_cells(s, *s.selected)[0], 0xF0);
    EXPECT_EQ(run(s, DeviceOpKind::compare, 0, 1), "12:0,0F,F0");
    // Cells 0 and 1 are the only ones written, so everything from 2 up is still FF.
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 2, 0x1FFF), "00");
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 0, 0x1FFF), "10:0,F0");
}

TEST(DeviceOps, WriteStopsAtTheFirstFailingCellAndKeepsWhatCameBefore) {
    UnitState s = with_device(0x61);  // FLASH: same rule as EPROM until erased
    s.buffer[0x20] = 0x00;
    run(s, DeviceOpKind::write, 0x20, 0x20);
    for (int i = 0x10; i < 0x30; ++i) s.buffer[i] = 0x55;
    // Cell 20 already holds 00 and cannot take 55. Cells 10 to 1F were written before the stop and
    // keep 55; 21 and up were never reached and stay FF.
    EXPECT_EQ(run(s, DeviceOpKind::write, 0x10, 0x2F), "11:20,55,00");
    const auto& cells = device_cells(s, *s.selected);
    EXPECT_EQ(cells[0x1F], 0x55);
    EXPECT_EQ(cells[0x21], 0xFF);
}

// AB over 00 needs bits back, which an EPROM cell refuses with 11. An EEPROM cell takes it with no
// erase in between.
TEST(DeviceOps, EepromTakesAnyValue) {
    UnitState s = with_device(0x50);
    s.buffer[0] = 0x00;
    EXPECT_EQ(run(s, DeviceOpKind::program, 0, 0), "00:0000");
    s.buffer[0] = 0xAB;
    EXPECT_EQ(run(s, DeviceOpKind::program, 0, 0), "00:00AB");
}

TEST(DeviceOps, SixteenBitRepliesUseFourDigitFields) {
    UnitState s = with_device(0x42);
    s.buffer_type = 1;
    // At two bytes a cell, cell 3FFE0 lies at buffer address 7FFC0. Type 1 takes the even byte as
    // the high one, so 12 34 is written as 1234.
    s.buffer[0x3FFE0 * 2] = 0x12;
    s.buffer[0x3FFE0 * 2 + 1] = 0x34;
    EXPECT_EQ(run(s, DeviceOpKind::write, 0x3FFE0, 0x3FFE0), "00:1234");
    s.buffer[0x3FFE0 * 2] = 0xAB;
    s.buffer[0x3FFE0 * 2 + 1] = 0xCD;
    // The top digit alone decides it: A (1010) over 1 (0001) needs bits that are already 0.
    EXPECT_EQ(run(s, DeviceOpKind::write, 0x3FFE0, 0x3FFE0), "11:3FFE0,ABCD,1234");
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 0, 0x3FFFF), "10:3FFE0,1234");
}

TEST(DeviceOps, ReadFillsTheBufferAndSumsTheDevice) {
    UnitState s = with_device(0x41);
    // Sets the contents directly, past the write rules. The reference matters: changes to a copy
    // would not reach the device that the read below sums.
    auto& cells = device_cells(s, *s.selected);
    cells[0] = 0x1234;
    cells[1] = 0xFFFF;
    s.buffer_start = 0x10;
    EXPECT_EQ(run(s, DeviceOpKind::read, 0, 1), "00:1233");  // 1234 + FFFF modulo 10000
    EXPECT_EQ(s.buffer[0x10], 0x34);                         // Low: even byte low
    EXPECT_EQ(s.buffer[0x11], 0x12);
}

TEST(DeviceOps, EveryDeviceKeepsItsOwnContents) {
    UnitState s = with_device(0x10);
    s.buffer[0] = 0x00;
    run(s, DeviceOpKind::write, 0, 0);
    // Changing the selection neither carries cells over nor clears them: the second type is blank,
    // and the first still has its 00 when selected again.
    s.selected = find_device(0x11);
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 0, 0x3FFF), "00");
    s.selected = find_device(0x10);
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 0, 0), "10:0,00");
}

TEST(Erase, ByKind) {
    struct Row {
        std::uint8_t code;  // 0: none selected
        bool ranged;
        std::uint32_t start, end;
        std::uint8_t status;
        std::uint32_t pages;
    };
    // Pages are 40 cells long (hex), and a range counts every page it touches: 3F..40 crosses a
    // boundary and gives 2, 100..1FF gives 4. A whole erase counts the full device: 2000 / 40 is
    // 80. A kind that cannot do the erase answers st_erase even when the range itself fits.
    const Row rows[] = {
        {0, false, 0, 0, st_no_device, 0},
        {0x10, false, 0, 0, st_erase, 0},  // EPROMs cannot be erased here
        {0x10, true, 0, 1, st_erase, 0},
        {0x50, true, 0x3F, 0x40, st_ok, 2},  // two pages touched
        {0x50, true, 0, 0x2000, st_range, 0},
        {0x50, true, 2, 1, st_range, 0},
        {0x50, false, 0, 0, st_ok, 0x80},
        {0x60, false, 0, 0, st_ok, 0x800},
        {0x60, true, 0x100, 0x1FF, st_ok, 4},
        {0x62, false, 0, 0, st_ok, 0x1000},
        {0x62, true, 0, 0xFF, st_erase, 0},  // erased whole only
    };
    for (const Row& r : rows) {
        UnitState s;
        s.selected = r.code ? find_device(r.code) : nullptr;
        std::uint32_t pages = 0;
        EXPECT_EQ(check_erase(s, r.ranged, r.start, r.end, &pages), r.status) << int(r.code);
        // The page count is compared only for accepted requests; the 0 in the other rows is a
        // filler.
        if (r.status == st_ok) {
            EXPECT_EQ(pages, r.pages) << int(r.code);
        }
    }
}

TEST(Erase, BringsCellsBackToBlank) {
    UnitState s = with_device(0x60);
    for (int i = 0; i < 4; ++i) s.buffer[i] = 0;
    run(s, DeviceOpKind::write, 0, 3);
    // Clears exactly cells 1 and 2, though check_erase counts in pages: cell 0 shares their page
    // and still reads 00 below.
    apply_erase(s, true, 1, 2);
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 0, 3), "10:0,00");
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 1, 2), "00");
    // Without a range the two addresses are ignored: 0, 0 still blanks the whole device, cell 3
    // included.
    apply_erase(s, false, 0, 0);
    EXPECT_EQ(run(s, DeviceOpKind::blank_check, 0, 0x1FFFF), "00");
    EXPECT_EQ(run(s, DeviceOpKind::write, 0, 3), "00:0000");  // takes 00 again
}

TEST(Move, OverlapsAsMemmoveAndStaysInBufferRam) {
    // A start above the end is a range error, while a source or target past 7FFFF gives st_erase.
    // Moving 10 bytes (hex) to 7FFF0 ends at 7FFFF and fits; 7FFF1 would end at 80000.
    EXPECT_EQ(check_move(5, 4, 0), st_range);
    EXPECT_EQ(check_move(0, 0x80000, 0), st_erase);
    EXPECT_EQ(check_move(0, 0xF, 0x7FFF1), st_erase);
    EXPECT_EQ(check_move(0, 0xF, 0x7FFF0), st_ok);
    UnitState s;
    for (int i = 0; i < 8; ++i) s.buffer[i] = static_cast<std::uint8_t>(i);
    // Source 0..5 and target 2..7 overlap. A plain ascending byte copy would read bytes it had
    // already overwritten and leave 0 1 0 1 0 1 0 1.
    apply_move(s, 0, 5, 2);
    const std::uint8_t expected[] = {0, 1, 0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.buffer[i], expected[i]) << i;
}

// hex() gives upper-case digits without leading zeros, as in the address fields of replies;
// hex_fixed() pads to the given width, as the four-digit sums need.
TEST(Hex, ReplyNumbers) {
    EXPECT_EQ(hex(0), "0");
    EXPECT_EQ(hex(0x1FFFF), "1FFFF");
    EXPECT_EQ(hex_fixed(0xA, 4), "000A");
    EXPECT_EQ(status_text(0x34), "34");
}

}  // namespace
}  // namespace sim
