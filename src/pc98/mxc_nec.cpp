// The PC-9801 controller: Japanese messages, its own start-up order, the silent connect sequence
// before every link command, the katakana column of the dump. What sets it apart is its tables
// (nec_build.h).
#include "host/system.h"
#include "mx40c/shell.h"
#include "pc98/nec_build.h"

int main(int argc, char** argv) {
    host::open_missing_standard_descriptors();
    return program_main(nec_build, nec_usage, argc, argv);
}
