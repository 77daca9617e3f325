#include "mx40c/usage.h"

#include <cstring>
#include <string>

#include "host/console.h"
#include "host/manual_page.h"
#include "line/port_list.h"

#ifndef MX40_VERSION
#error "MX40_VERSION: the project's version, set by the build"
#endif

bool usage_answered(const ProgramUsage& program, int ac, char** av) {
    for (int i = 1; i < ac; ++i) {
        if (std::strcmp(av[i], "--help") == 0) {
            host::out_write(program.usage);
            host::out_write("\nManual: ");
            // A path is the file system's bytes, not a text of the program's.
            host::out_bytes(host::manual_command(program.name));
            host::out_write("\n");
        } else if (std::strcmp(av[i], "--version") == 0) {
            host::out_write(std::string(program.name) + " " MX40_VERSION " (Marvix Controler V1.00)\n");
        } else if (std::strcmp(av[i], "--ports") == 0) {
            host::out_write(host::ports_listing());
        } else {
            continue;
        }
        host::out_flush();
        return true;
    }
    return false;
}
