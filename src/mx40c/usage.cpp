#include "mx40c/usage.h"

#include <cstring>
#include <string>

#include "host/console.h"
#include "host/port_list.h"

#ifndef MX40_VERSION
#error "MX40_VERSION: the project's version, set by the build"
#endif
#ifndef MX40_MAN_DIR
#error "MX40_MAN_DIR: where the manual pages are installed, set by the build"
#endif

bool usage_answered(const ProgramUsage& program, int ac, char** av) {
    for (int i = 1; i < ac; ++i) {
        std::string text;
        if (std::strcmp(av[i], "--help") == 0) {
            text = program.usage;
            text += "\nManual: man ";
            text += program.name;
            text += " (installed as " MX40_MAN_DIR "/man1/";
            text += program.name;
            text += ".1)\n";
        } else if (std::strcmp(av[i], "--version") == 0) {
            text = program.name;
            text += " " MX40_VERSION " (Marvix Controler V1.00)\n";
        } else if (std::strcmp(av[i], "--ports") == 0) {
            text = host::ports_listing();
        } else {
            continue;
        }
        host::out_write(text);
        host::out_flush();
        return true;
    }
    return false;
}
