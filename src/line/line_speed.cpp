// Every speed constant Linux defines, in one table that both look-ups (rate to constant and back)
// walk.
#include "line/line_speed.h"

#include <termios.h>

#include <type_traits>

namespace host {

namespace {

static_assert(std::is_same_v<speed_t, unsigned>, "speed constants travel as unsigned");

struct Speed {
    std::uint32_t bps;
    speed_t code;
};

// Every speed constant Linux defines, B0 apart.
constexpr Speed speed_table[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

unsigned speed_code(std::uint32_t bps) {
    for (const Speed& s : speed_table)
        if (s.bps == bps) return s.code;
    return 0;
}

std::uint32_t speed_bps(unsigned code) {
    for (const Speed& s : speed_table)
        if (s.code == code) return s.bps;
    return 0;
}

}  // namespace host
