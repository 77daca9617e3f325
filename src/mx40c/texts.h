// The fixed texts of the shell and of the system commands, each written here once: the option
// errors in both languages, the refusal of a Windows DOS box, the command list of ?, the
// confirmation question. The texts of the result codes stand in results.h; a command's heading,
// parameter lines and success line in its handler's module.
#pragma once

namespace text {

// A text in the two languages of the messages; in_language (msgs.h) picks the one of bUSMODE.
struct TwoLanguages {
    const char* english;
    const char* japanese;
};

// The bad options, after "ERROR: " on standard error (ck_option).
inline constexpr TwoLanguages no_response_file = {"Can not open responce file.",
                                                  "レスポンスファイルがオ－プンできません\n"};
inline constexpr TwoLanguages baud_rate_refused = {"fail to set baudrate.",
                                                   "ボ－レ－トのセットに失敗しました\n"};

// The refusal of a Windows DOS box, Japanese in both programs and both languages.
inline constexpr const char* windows31_refusal =
    "このプログラムは Windows3.1の DOS窓(又はDOSﾌﾟﾛﾝﾌﾟﾄ)"
    "では動作しません\n"
    "Windows3.1を終了してからもう一度実行してください\n";
inline constexpr const char* windows95_refusal =
    "このプログラムは Windows95 の DOS窓(又はDOSﾌﾟﾛﾝﾌﾟﾄ)"
    "では動作しません\n"
    "[ｽﾀｰﾄ]-[Windowsの終了]でWindows95を終了し,\n"
    "[MS-DOSﾓｰﾄﾞでｺﾝﾋﾟｭｰﾀを再起動する]を行ってからもう"
    "一度実行してください\n";

// The command list of ? (disp_cmds): the move line only where the program has the move command.
inline constexpr const char* command_list_head =
    "*System command\n"
    " ?  - Display expession      !  - MS-DOS\n"
    " K  - Pause                  Z  - Buzzer\n"
    " Q  - Quit\n"
    "*Set command\n"
    " T  - Device select          BS - Buffer start address\n"
    " BT - Buffer type\n"
    "*Buffer command\n"
    " C  - Buffer clear           D  - Dump buffer\n";
inline constexpr const char* command_list_move = " M  - Move data  ex. MX40C>M00,ff,100 \n";
inline constexpr const char* command_list_tail =
    "*Device command\n"
    " B  - Blank check            W  - Write\n"
    " P  - Program                R  - Read\n"
    " V  - Verify                 E  - Erase\n"
    "*File command\n"
    " LH -  Load Intel HEX file   LS -  Load Motorola S file\n"
    " LB -  Load Binary file\n"
    " SH -  Save Intel HEX file   SS -  Save Motorola S file\n"
    " SB -  Save Bin file\n";

// The question before a command changes the device, buffer RAM or a file (setparam_yn).
inline constexpr const char* confirm_parameters = "  Set parameter OK? (Y/N)-->";

}  // namespace text
