/*
 * Gates a command's questions on the run mode and turns parameter fields into numbers for the
 * handlers.
 */
#include "mx40c/handler_kit.h"

#include "host/console.h"
#include "mx40c/run_mode.h"
#include "mx40c/strcmdc.h"

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void show_wait() {
    host::con_write("WAIT\r");
}

bool at_prompt() {
    return Mode == 0;
}

bool confirmed_by(int (*ask)()) {
    // Outside the prompt `ask` is not called; at it, an answer other than 1 stops the command.
    return !at_prompt() || ask() == 1;
}

bool number_param(const char* field, int digits, std::uint32_t fallback, std::uint32_t* value) {
    if (field[0] == '\0') {
        *value = fallback;
        return true;
    }
    // Checked before the conversion, so a malformed field leaves *value untouched.
    if (ishex(field, static_cast<std::int16_t>(digits)) == 0) return false;
    *value = str2longdata(field, static_cast<std::uint8_t>(digits));
    return true;
}
