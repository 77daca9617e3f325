// The unit's memory: buffer RAM, the contents of every device, the buffer settings, and the device
// operations that move data between buffer RAM and the selected device.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/catalogue.h"

namespace sim {

constexpr std::uint32_t buffer_size = 0x80000;
constexpr std::uint32_t buffer_highest = buffer_size - 1;

// Status bytes of the unit's replies.
enum Status : std::uint8_t {
    st_ok = 0x00,
    st_ready = 0x01,
    st_blank = 0x10,
    st_write = 0x11,
    st_verify = 0x12,
    st_buffer = 0x13,
    st_erase = 0x16,
    st_not_understood = 0x20,
    st_unknown_device = 0x21,
    st_no_device = 0x22,
    st_range = 0x23,
    st_checksum = 0x30,
    st_break = 0x34,
};

struct UnitState {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(buffer_size, 0xFF);
    // Cells of every device written so far, by code; a device not here is blank.
    std::map<std::uint8_t, std::vector<std::uint16_t>> contents;
    const DeviceType* selected = nullptr;
    std::uint32_t buffer_start = 0;
    std::uint8_t buffer_type = 0;  // 16-bit devices: 0 Low (the even byte is the low byte), 1 High
};

// The cells of a device, made blank on first use.
std::vector<std::uint16_t>& device_cells(UnitState& state, const DeviceType& device);

// How device addresses map to buffer RAM: mode 0 ALL, 1 ODD, 2 EVEN (8-bit devices only).
struct Mapping {
    const DeviceType* device = nullptr;
    std::uint32_t start = 0;
    std::uint8_t mode = 0;
    std::uint8_t type = 0;

    // Buffer address of cell `a` (of its first byte for a 16-bit device); may lie beyond buffer RAM.
    std::uint64_t address(std::uint32_t a) const;
    // Buffer address of the last byte that cell `a` touches.
    std::uint64_t last_byte(std::uint32_t a) const { return address(a) + (device->wide ? 1 : 0); }
    std::uint16_t get(const UnitState& state, std::uint32_t a) const;
    void put(UnitState& state, std::uint32_t a, std::uint16_t value) const;
};

enum class DeviceOpKind { write, program, compare, read, blank_check };

// One device operation over cells start..end, run a slice at a time so that it can be timed and
// broken off.
struct DeviceOp {
    DeviceOpKind kind = DeviceOpKind::write;
    Mapping map;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t next = 0;  // the next cell to work on
    bool finished = false;
    std::uint8_t status = st_ok;  // outcome once finished
    std::uint32_t address = 0;    // cell of a failure
    std::uint16_t bdata = 0;
    std::uint16_t ddata = 0;
    std::uint16_t sum = 0;  // of the device's cells over the range, once finished with 0

    std::uint32_t cells() const { return end - start + 1; }
};

// Checks the request against the state. 0 when the operation can run; otherwise the status to
// answer with (22 no device, 20 a mode the device does not allow, 23 out of range).
std::uint8_t begin_device_op(const UnitState& state, DeviceOpKind kind, std::uint32_t start,
                             std::uint32_t end, std::uint32_t mode, DeviceOp& op);
// Works on up to `cells` more cells; true once the operation has finished.
bool step_device_op(UnitState& state, DeviceOp& op, std::uint32_t cells);
// The reply of a finished operation: 00:SSSS, 10:a,dd, 11:a,bb,dd or 12:a,bb,dd.
std::string device_op_reply(const DeviceOp& op);

// Sum of the device's cells start..end, modulo 10000h.
std::uint16_t device_sum(UnitState& state, const DeviceType& device, std::uint32_t start, std::uint32_t end);

// Erase of the selected device: whole (ranged false) or start..end. Returns the status to answer
// with; on 0 `pages` tells how many 64-byte EEPROM pages the range touches (for timing) and
// apply_erase() does the work.
std::uint8_t check_erase(const UnitState& state, bool ranged, std::uint32_t start, std::uint32_t end,
                         std::uint32_t* pages);
void apply_erase(UnitState& state, bool ranged, std::uint32_t start, std::uint32_t end);

// Block move within buffer RAM, overlapping as memmove: 0, 23 for start above end, 16 when a byte
// falls outside buffer RAM.
std::uint8_t check_move(std::uint32_t start, std::uint32_t end, std::uint32_t dest);
void apply_move(UnitState& state, std::uint32_t start, std::uint32_t end, std::uint32_t dest);

// Hexadecimal text as the replies carry it.
std::string hex(std::uint32_t value);                    // no leading zeros
std::string hex_fixed(std::uint32_t value, int digits);  // upper case, zero-padded
std::string status_text(std::uint8_t status);            // two digits

}  // namespace sim
