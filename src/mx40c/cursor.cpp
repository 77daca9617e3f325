// The text cursor of the transfers, as the terminal's hide and show sequences.
#include "mx40c/cursor.h"

#include "host/console.h"
#include "mx40c/build.h"

void cursoff() {
    if (Build->cursor_in_transfers) host::con_write("\033[?25l");
}

void curson() {
    if (Build->cursor_in_transfers) host::con_write("\033[?25h");
}
