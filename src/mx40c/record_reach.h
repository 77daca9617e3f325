// Where the data records of a text load reach: the lowest and highest address of their data, taken
// from each line as it goes out, for the line that says why the unit found no buffer RAM for them.
// Only the fields that say where data go are read (Intel HEX: the count, the address, the type, and
// the base of type 02 and 04 records; Motorola S1, S2, S3: the count and the address); the unit
// judges the rest, and a line whose fields are not hexadecimal digits counts for nothing.
#pragma once

#include <cstdint>

#include "mx40c/transfer_form.h"

struct RecordReach {
    bool any = false;           // a data byte has been seen
    std::uint32_t lowest = 0;   // the lowest address of a data byte
    std::uint32_t highest = 0;  // the highest
    std::uint32_t base = 0;     // Intel HEX: the base the last type 02 or 04 record set
    bool segment = false;       // ... by type 02, under which an address wraps within 64 KiB
};

// Takes the data of one line (its line end may stand) into `reach`.
void reach_take(RecordReach& reach, TransferForm form, const char* line);
