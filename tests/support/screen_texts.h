// What the programs show at start-up, written out once for every test that compares it byte for
// byte: the title, the unit's version line, and each program's command list.
#pragma once

#include <string>

namespace screen {

inline const std::string title = "Marvix Controler V1.00  (C) mx40 developers\n";
// The simulated unit's version line.
inline const std::string rom_line = "SYSTEM ROM ver1.00\n";

inline const std::string list_head =
    "*System command\n"
    " ?  - Display expession      !  - MS-DOS\n"
    " K  - Pause                  Z  - Buzzer\n"
    " Q  - Quit\n"
    "*Set command\n"
    " T  - Device select          BS - Buffer start address\n"
    " BT - Buffer type\n"
    "*Buffer command\n"
    " C  - Buffer clear           D  - Dump buffer\n";
inline const std::string move_line = " M  - Move data  ex. MX40C>M00,ff,100 \n";
inline const std::string list_tail =
    "*Device command\n"
    " B  - Blank check            W  - Write\n"
    " P  - Program                R  - Read\n"
    " V  - Verify                 E  - Erase\n"
    "*File command\n"
    " LH -  Load Intel HEX file   LS -  Load Motorola S file\n"
    " LB -  Load Binary file\n"
    " SH -  Save Intel HEX file   SS -  Save Motorola S file\n"
    " SB -  Save Bin file\n";
// mxc_ibm lists the move command; mxc_nec has none.
inline const std::string ibm_list = list_head + move_line + list_tail;
inline const std::string nec_list = list_head + list_tail;

}  // namespace screen
