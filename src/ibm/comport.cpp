// The choice of the COM port.
#include "ibm/comport.h"

#include <cstdlib>

std::int16_t Poption = 0;

namespace {

// Reads a decimal number as the C library's atoi does (leading white space, one sign, digits up to the
// first other character) and keeps it to 16 bits; digits beyond 16 bits wrap instead of overflowing.
std::int16_t decimal16(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::uint16_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = static_cast<std::uint16_t>(value * 10 + (*text - '0'));
    if (negative) value = static_cast<std::uint16_t>(-value);
    return static_cast<std::int16_t>(value);
}

}  // namespace

int getcomp() {
    const char* text = std::getenv("MX40");
    if (text == nullptr) return 0;
    std::int16_t port = decimal16(text);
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
