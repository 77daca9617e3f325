// -P and MX40 as comport.h gives their rules, and the UART's I/O base of each COM number.
#include "ibm/comport.h"

#include <cstdlib>

#include "mx40c/strcmdc.h"

std::int16_t Poption = 0;

int getcomp() {
    const char* text = std::getenv("MX40");
    if (text == nullptr) return 0;
    const auto port = static_cast<std::int16_t>(str2decimal(text));
    if (port > 2 || port == 0) return 0;
    return port;
}

int if_comport() {
    if (Poption == 1) return 2;
    int port = getcomp();
    if (port <= 0) return 1;
    return port;
}

int com(int portdata) {
    return portdata == 1 ? 0x3F8 : 0x2F8;
}
