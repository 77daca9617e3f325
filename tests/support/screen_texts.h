// What the programs show, written out once for every test that compares it byte for byte: at
// start-up the title, the unit's version line and each program's command list; then the
// confirmation question, the heading each command shows first, and the dump's head.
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

// The question before a command changes the device, buffer RAM or a file.
inline const std::string set_parameter_ok = "  Set parameter OK? (Y/N)-->";

// The headings of the commands.
inline const std::string device_select = "*Device select\n";
inline const std::string buffer_start = "*Set Buffer start address\n";
inline const std::string buffer_type = "*Buffer type\n";
inline const std::string buffer_clear = "*Buffer clear\n";
inline const std::string dump_buffer = "*Dump buffer RAM\n";
inline const std::string move_data = "*ムーブ:指定したアドレス間のデータをコピーします\n";  // mxc_ibm only
inline const std::string blank_check = "*Blank check\n";
inline const std::string write_device = "*Write device\n";
inline const std::string read_device = "*Read device\n";
inline const std::string program_device = "*Program device\n";
inline const std::string compare_device = "*Compare device\n";
inline const std::string erase_device = "*Erase device\n";
inline const std::string load_hex = "*Load Intel HEX file\n";
inline const std::string load_s = "*Load Motorola S file\n";
inline const std::string load_bin = "*Load Binary file\n";
inline const std::string save_hex = "*Save Intel HEX file\n";
inline const std::string save_s = "*Save Motorola S file\n";
inline const std::string save_bin = "*Save Binary file\n";

// The dump's heading and column line, and a row of 16 bytes of FF (the buffer RAM of a fresh unit).
inline const std::string dump_head = dump_buffer + "  Add +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F\n";
inline const std::string ff_row = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ................\n";

}  // namespace screen
