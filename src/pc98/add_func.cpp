// The clock series as the BIOS work byte at 0000:0501 tells it.
#include "pc98/add_func.h"

#include "pc98/machine.h"

int is8MHz() {
    return (memory_byte(0x0000, 0x0501) & 0x80) != 0 ? 1 : 0;
}
