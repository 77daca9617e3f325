// PLACEHOLDERS, TO BE REPLACED: the file commands are not written yet. Each
// stand-in answers the command error 0x7000. They are weak, so a module that defines the real
// handler takes precedence once both are linked; delete each stand-in here when its module lands.
#include "mx40c/handlers.h"

#define MX40_PENDING __attribute__((weak))

MX40_PENDING std::uint16_t load_cmd(const char*) {
    return 0x7000;
}
MX40_PENDING std::uint16_t save_cmd(const char*) {
    return 0x7000;
}
