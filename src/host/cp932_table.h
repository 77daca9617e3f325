// The Unicode to code page 932 table (generated; see gen_cp932_table.py), sorted by code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct Cp932Row {
    std::uint16_t unicode;
    std::uint16_t code;  // one byte, or lead byte << 8 | trail byte
};

extern const Cp932Row cp932_rows[];
extern const std::size_t cp932_row_count;

}  // namespace host
