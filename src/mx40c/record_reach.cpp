// Where the data of a text load's records reach (the contract is in record_reach.h).
#include "mx40c/record_reach.h"

#include <cstring>

#include "mx40c/strcmdc.h"

namespace {

// The number of `bytes` bytes written as hexadecimal digits at `s`; false when they are not.
bool hex_field(const char* s, int bytes, std::uint32_t* value) {
    std::uint32_t v = 0;
    for (int i = 0; i < 2 * bytes; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    *value = v;
    return true;
}

void note_address(RecordReach& reach, std::uint32_t address) {
    // Until `any` is set, the zeros in `lowest` and `highest` are no addresses, so the first
    // address sets both.
    if (!reach.any || address < reach.lowest) reach.lowest = address;
    if (!reach.any || address > reach.highest) reach.highest = address;
    reach.any = true;
}

void take_intel(RecordReach& reach, const char* line) {
    std::uint32_t count = 0;
    std::uint32_t address = 0;
    std::uint32_t type = 0;
    if (line[0] != ':' || std::strlen(line) < 9 || !hex_field(line + 1, 1, &count) ||
        !hex_field(line + 3, 2, &address) || !hex_field(line + 7, 1, &type))
        return;
    if (type == 2 || type == 4) {
        std::uint32_t value = 0;
        // A base record that is malformed leaves the earlier base in force.
        if (count != 2 || !hex_field(line + 9, 2, &value)) return;
        reach.segment = type == 2;
        // The value 1000h gives base 10000h as type 02 and 10000000h as type 04.
        reach.base = type == 2 ? value << 4 : value << 16;
        return;
    }
    if (type != 0) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each byte is noted by itself because a segment wraps inside a record: two bytes at FFFFh
        // reach FFFFh and 0000h, not 10000h.
        const std::uint32_t at = reach.segment ? (address + i) & 0xFFFF : address + i;
        note_address(reach, reach.base + at);
    }
}

void take_motorola(RecordReach& reach, const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    if ((line[0] != 'S' && line[0] != 's') || line[1] < '1' || line[1] > '3') return;
    // S1, S2 and S3 have addresses of 2, 3 and 4 bytes.
    const int address_bytes = line[1] - '0' + 1;
    std::uint32_t count = 0;
    std::uint32_t address = 0;
    if (!hex_field(line + 2, 1, &count) || !hex_field(line + 4, address_bytes, &address)) return;
    // The count takes in the address and one checksum byte; without data beyond them, the unsigned
    // subtraction below could wrap.
    if (count <= static_cast<std::uint32_t>(address_bytes) + 1) return;
    const std::uint32_t data = count - static_cast<std::uint32_t>(address_bytes) - 1;
    note_address(reach, address);
    // The data run on without a wrap, so both ends suffice: S1 with count 13h at 1000h has 16 data
    // bytes, the last at 100Fh.
    note_address(reach, address + data - 1);
}

}  // namespace

void reach_take(RecordReach& reach, TransferForm form, const char* line) {
    if (form == TransferForm::intel_hex) {
        take_intel(reach, line);
    } else if (form == TransferForm::motorola_s) {
        // Any other form leaves `reach` as it was.
        take_motorola(reach, line);
    }
}
