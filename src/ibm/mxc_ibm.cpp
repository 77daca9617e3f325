// The IBM PC controller: English or Japanese messages by the host, COM1 or COM2, the move command.
// What sets it apart is its tables (ibm_build.h).
#include "host/system.h"
#include "ibm/ibm_build.h"
#include "mx40c/shell.h"

int main(int argc, char** argv) {
    host::open_missing_standard_descriptors();
    return program_main(ibm_build, ibm_usage, argc, argv);
}
