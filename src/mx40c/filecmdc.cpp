// The file commands. The load and save commands land here; until then both are a command error.
#include "mx40c/filecmdc.h"

#include "mx40c/results.h"

std::uint16_t load_cmd(const char*) {
    return result::command_error;
}

std::uint16_t save_cmd(const char*) {
    return result::command_error;
}
