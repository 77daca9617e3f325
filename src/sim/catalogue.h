// The devices the unit knows: code, name, highest address, data width and kind.
#pragma once

#include <cstdint>
#include <span>

namespace sim {

// Device kinds as US0 reports them.
enum Kind : std::uint8_t {
    kind_eprom = 0x00,
    kind_eeprom = 0x10,
    kind_flash = 0x20,        // erased whole or by range
    kind_flash_whole = 0x30,  // erased whole only
};

struct DeviceType {
    std::uint8_t code;
    const char* name;
    std::uint32_t highest;  // highest cell address (words for 16-bit devices)
    bool wide;              // 16-bit data
    Kind kind;

    std::uint16_t blank() const { return wide ? 0xFFFF : 0xFF; }
    std::uint32_t cells() const { return highest + 1; }
};

std::span<const DeviceType> catalogue();
// nullptr for a code the unit does not know.
const DeviceType* find_device(std::uint8_t code);

}  // namespace sim
