// The address parameter that the device and buffer commands share: a field of param_str that is empty
// (the command's default applies) or a hexadecimal number of at most 5 digits.
#pragma once

#include <cstdint>

#include "mx40c/strcmdc.h"

// False for a malformed field; otherwise *value is the field's number, or `fallback` for an empty one.
inline bool address_param(const char* field, std::uint32_t fallback, std::uint32_t* value) {
    if (field[0] == '\0') {
        *value = fallback;
        return true;
    }
    if (ishex(field, 5) == 0) return false;
    *value = str2longdata(field, 5);
    return true;
}
