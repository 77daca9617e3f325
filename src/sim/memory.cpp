/*
 * Carries out the unit's work on device contents and buffer RAM, all of it held in UnitState. A
 * device operation is checked and set up by begin_device_op, advanced in slices by step_device_op
 * until that returns true, and then put into words by device_op_reply. Erase and move come in
 * pairs: the check function returns a status, and the apply function relies on that status having
 * been st_ok, as it tests nothing itself.
 */
#include "sim/memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

// Contents come into being at first use, filled with the blank value, so even a read or a sum can
// add an entry to the state.
std::vector<std::uint16_t>& device_cells(UnitState& state, const DeviceType& device) {
    auto it = state.contents.find(device.code);
    if (it == state.contents.end())
        it = state.contents.emplace(device.code, std::vector<std::uint16_t>(device.cells(), device.blank()))
                 .first;
    return it->second;
}

// Worked in 64 bits so that doubling a large cell number cannot wrap. With start 0x100 and cell 3,
// mode 0 gives 0x103, mode 1 gives 0x107 and mode 2 gives 0x106; a wide device uses the pair 0x106
// and 0x107.
std::uint64_t Mapping::address(std::uint32_t a) const {
    const std::uint64_t base = start;
    if (device->wide || mode == 2) return base + 2ull * a;
    if (mode == 1) return base + 2ull * a + 1;
    return base + a;
}

// There is no bounds test here: begin_device_op has to have accepted the range. Bytes 34 12 in the
// buffer read as 0x1234 with type 0 and as 0x3412 otherwise.
std::uint16_t Mapping::get(const UnitState& state, std::uint32_t a) const {
    const std::uint64_t at = address(a);
    if (!device->wide) return state.buffer[at];
    const std::uint16_t even = state.buffer[at];
    const std::uint16_t odd = state.buffer[at + 1];
    return type == 0 ? static_cast<std::uint16_t>(odd << 8 | even)
                     : static_cast<std::uint16_t>(even << 8 | odd);
}

// Must mirror get() in address and byte order, or data read from a device would not compare equal
// to it afterwards.
void Mapping::put(UnitState& state, std::uint32_t a, std::uint16_t value) const {
    const std::uint64_t at = address(a);
    if (!device->wide) {
        state.buffer[at] = static_cast<std::uint8_t>(value);
        return;
    }
    const auto low = static_cast<std::uint8_t>(value);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    state.buffer[at] = type == 0 ? low : high;
    state.buffer[at + 1] = type == 0 ? high : low;
}

std::uint8_t begin_device_op(const UnitState& state, DeviceOpKind kind, std::uint32_t start,
                             std::uint32_t end, std::uint32_t mode, DeviceOp& op) {
    const DeviceType* device = state.selected;
    if (device == nullptr) return st_no_device;
    if (mode > 2 || (device->wide && mode != 0)) return st_not_understood;
    // The first two refusals leave the caller's `op` untouched; from here on it is overwritten,
    // even when a range test below fails.
    op = DeviceOp{};
    op.kind = kind;
    op.map = Mapping{device, state.buffer_start, static_cast<std::uint8_t>(mode), state.buffer_type};
    if (start > end || end > device->highest) return st_range;
    // A blank check does not touch buffer RAM.
    if (kind != DeviceOpKind::blank_check && op.map.last_byte(end) > buffer_highest) return st_range;
    op.start = start;
    op.end = end;
    op.next = start;
    return st_ok;
}

namespace {

// Cells that have been programmed can only lose bits until they are erased; EEPROM cells take any
// value.
bool can_take(const DeviceType& device, std::uint16_t have, std::uint16_t want) {
    // Refuses a 1 wanted where the cell holds 0. From 0xF0, 0x30 can be programmed, but 0x31
    // leaves 0x01 after the mask and fails.
    return device.kind == kind_eeprom || (want & ~have) == 0;
}

void fail(DeviceOp& op, std::uint8_t status, std::uint32_t a, std::uint16_t bdata, std::uint16_t ddata) {
    op.finished = true;
    op.status = status;
    op.address = a;
    op.bdata = bdata;
    op.ddata = ddata;
}

// One cell; false when the operation stops there.
bool do_cell(UnitState& state, DeviceOp& op, std::vector<std::uint16_t>& cells, std::uint32_t a) {
    const DeviceType& device = *op.map.device;
    std::uint16_t& cell = cells[a];
    switch (op.kind) {
        case DeviceOpKind::write:
        case DeviceOpKind::program: {
            const std::uint16_t want = op.map.get(state, a);
            if (!can_take(device, cell, want)) {
                // Cells before this one keep their new values: a failed write is not rolled back.
                fail(op, st_write, a, want, cell);
                return false;
            }
            // A cell that took its value reads back as written, so a program's verify never fails.
            cell = want;
            return true;
        }
        case DeviceOpKind::compare: {
            const std::uint16_t want = op.map.get(state, a);
            if (cell != want) {
                fail(op, st_verify, a, want, cell);
                return false;
            }
            return true;
        }
        case DeviceOpKind::read:
            op.map.put(state, a, cell);
            return true;
        case DeviceOpKind::blank_check:
            if (cell != device.blank()) {
                // Blank check has no buffer value; the 0 is a filler that device_op_reply leaves
                // out.
                fail(op, st_blank, a, 0, cell);
                return false;
            }
            return true;
    }
    return true;
}

}  // namespace

// Handles at most `cells` cells and returns true once the operation has ended, well or badly;
// op.status tells which. For cells 0 to 9 in steps of 4, the calls do 0-3, 4-7 and 8-9, and the
// third returns true. Further calls change nothing.
bool step_device_op(UnitState& state, DeviceOp& op, std::uint32_t cells) {
    if (op.finished) return true;
    std::vector<std::uint16_t>& contents = device_cells(state, *op.map.device);
    for (; cells > 0; --cells) {
        if (!do_cell(state, op, contents, op.next)) return true;
        // Tested before the increment, so `next` never passes `end`.
        if (op.next == op.end) {
            op.finished = true;
            op.status = st_ok;
            // Summed from the device in one go at the end, so it reflects the contents at that
            // moment, not those seen in earlier steps.
            op.sum = device_sum(state, *op.map.device, op.start, op.end);
            return true;
        }
        ++op.next;
    }
    return false;
}

// Adds whole cells, words on a wide device, and keeps the low 16 bits. A wrap of the 32-bit sum
// does no harm, as those bits stay right. A blank 27C64 gives 0x2000 * 0xFF = 0x1FE000, so 0xE000.
std::uint16_t device_sum(UnitState& state, const DeviceType& device, std::uint32_t start, std::uint32_t end) {
    const std::vector<std::uint16_t>& cells = device_cells(state, device);
    std::uint32_t sum = 0;
    for (std::uint32_t a = start; a <= end; ++a) sum += cells[a];
    return static_cast<std::uint16_t>(sum);
}

std::string device_op_reply(const DeviceOp& op) {
    const int width = op.map.device->wide ? 4 : 2;
    switch (op.status) {
        case st_ok:
            if (op.kind == DeviceOpKind::blank_check) return status_text(st_ok);
            return "00:" + hex_fixed(op.sum, 4);
        case st_blank:
            return status_text(op.status) + ":" + hex(op.address) + "," + hex_fixed(op.ddata, width);
        default:
            // Address unpadded, then buffer value, then device value: address 0x1A with 0x05
            // wanted and 0xFF found ends in ":1A,05,FF".
            return status_text(op.status) + ":" + hex(op.address) + "," + hex_fixed(op.bdata, width) + "," +
                   hex_fixed(op.ddata, width);
    }
}

std::uint8_t check_erase(const UnitState& state, bool ranged, std::uint32_t start, std::uint32_t end,
                         std::uint32_t* pages) {
    const DeviceType* device = state.selected;
    if (device == nullptr) return st_no_device;
    if (device->kind == kind_eprom) return st_erase;
    if (ranged && device->kind == kind_flash_whole) return st_erase;
    if (!ranged) {
        start = 0;
        end = device->highest;
    }
    // `*pages` is set only on success and counts the blocks of 64 cells that the range touches:
    // cells 60 to 70 give 70/64 - 60/64 + 1 = 2.
    if (start > end || end > device->highest) return st_range;
    *pages = end / 64 - start / 64 + 1;
    return st_ok;
}

void apply_erase(UnitState& state, bool ranged, std::uint32_t start, std::uint32_t end) {
    const DeviceType& device = *state.selected;
    std::vector<std::uint16_t>& cells = device_cells(state, device);
    if (!ranged) {
        start = 0;
        end = device.highest;
    }
    // `end` is inclusive while std::fill stops before its last iterator, hence the + 1.
    std::fill(cells.begin() + start, cells.begin() + end + 1, device.blank());
}

std::uint8_t check_move(std::uint32_t start, std::uint32_t end, std::uint32_t dest) {
    if (start > end) return st_range;
    // The first test makes `end - start` safe from wrapping, and the 64-bit sum keeps a huge
    // `dest` from wrapping round to a small address.
    if (end > buffer_highest || std::uint64_t{dest} + (end - start) > buffer_highest) return st_erase;
    return st_ok;
}

void apply_move(UnitState& state, std::uint32_t start, std::uint32_t end, std::uint32_t dest) {
    // The ranges may overlap, as when 0 to 9 moves to 4, so memcpy would not do.
    std::memmove(state.buffer.data() + dest, state.buffer.data() + start, end - start + 1);
}

std::string hex(std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Digits come out lowest first, so each goes in at the front; the loop runs at least once,
    // which turns 0 into "0".
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::string hex_fixed(std::uint32_t value, int digits) {
    std::string text = hex(value);
    // Pads but never cuts: 0x123 with two digits stays "123".
    if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

std::string status_text(std::uint8_t status) {
    return hex_fixed(status, 2);
}

}  // namespace sim
