/*
 * Answers questions about device types from one constant table. The span and the pointers handed
 * out refer to that table itself, so they stay valid for the whole run and nobody frees them.
 */
#include "sim/catalogue.h"

namespace sim {
namespace {

// The third column is the last cell, not the size: 0x1FFF makes 0x2000 cells, and 0xFFFF on a wide
// type makes 65536 words.
constexpr DeviceType devices[] = {
    {0x10, "27C64", 0x1FFF, false, kind_eprom},   {0x11, "27C128", 0x3FFF, false, kind_eprom},
    {0x12, "27C256", 0x7FFF, false, kind_eprom},  {0x13, "27C512", 0xFFFF, false, kind_eprom},
    {0x27, "27C010", 0x1FFFF, false, kind_eprom}, {0x28, "27C020", 0x3FFFF, false, kind_eprom},
    {0x29, "27C040", 0x7FFFF, false, kind_eprom}, {0x41, "27C1024", 0xFFFF, true, kind_eprom},
    {0x42, "27C4096", 0x3FFFF, true, kind_eprom}, {0x50, "28C64", 0x1FFF, false, kind_eeprom},
    {0x51, "28C256", 0x7FFF, false, kind_eeprom}, {0x60, "29F010", 0x1FFFF, false, kind_flash},
    {0x61, "29F040", 0x7FFFF, false, kind_flash}, {0x62, "28F020", 0x3FFFF, false, kind_flash_whole},
};

}  // namespace

std::span<const DeviceType> catalogue() {
    return devices;
}

const DeviceType* find_device(std::uint8_t code) {
    for (const DeviceType& d : devices)
        if (d.code == code) return &d;
    return nullptr;
}

}  // namespace sim
