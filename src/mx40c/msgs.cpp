// Result codes and their messages in both languages.
#include "mx40c/msgs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "mx40c/comunic.h"

int bUSMODE = 1;
int Handerr_f = 0;
char harderr_buf[64] = "";

const char* const perrcode[16] = {
    "書き込み禁止のディスクです",
    "存在しません",
    "ドライブの準備ができていません",
    "コマンドが違います",
    "デ－タＣＲＣエラ－",
    "構造体の長さが違います",
    "シ－クエラ－",
    "存在しないメディアタイプ",
    "セクタが見つかりません",
    "プリンタの用紙切れです",
    "ディスクに書き込めません",
    "ディスクが読み込めません",
    "ディスク不良",
    "ハ－ドウェアのエラ－です",
    "ハ－ドウェアのエラ－です",
    "ディスクの交換が不正です",
};

namespace {

struct ClassText {
    std::uint8_t high;
    const char* english;
    const char* japanese;
};

const ClassText class_texts[] = {
    {0x10, "Communication Error.", "通信エラ－：ケ－ブル、電源を確認してください"},
    {0x20, "Communication Error.", "通信エラ－：ケ－ブル、電源を確認してください"},
    {0x40, "Please select a device. ", "デバイスセレクトされていません"},
    {0x50, "Parameter Error.", "パラメ－タエラ－"},
    {0x51, "Address Error.", "アドレスの指定が誤り\n"},
    {0x52, "Number of Parameter is Error.", "パラメ－タの数が違います"},
    {0x70, "Command is Error.", "コマンドエラ－"},
    {0x80, "File not found.", "ファイルが見つかりません"},
    {0xB0, "Current Disk Full.", "ディスクがいっぱいです"},
    {0xC0, "This device is EPROM. Can not erase.", "ＥＰＲＯＭはデ－タ消去できません"},
};
const ClassText code_not_found = {0, "Code not found.", "対応するｺ-ﾄﾞがない"};

// Blank, write and verify errors: the heading after the label, and the detail line.
void show_blank_error() {
    host::out_write("blank error ");
    host::out_write("address - data\n");
    host::out_printf("%21s", "");
    if (D_type == 0) {
        host::out_printf(" %05lXH -  %02XH\n", static_cast<unsigned long>(msg_address), unsigned{msg_ddata});
    } else {
        host::out_printf(" %05lXH - %04XH\n", static_cast<unsigned long>(msg_address), unsigned{msg_ddata});
    }
}

void show_data_error(const char* label) {
    host::out_write(label);
    const unsigned long address = msg_address;
    if (D_type == 0) {
        host::out_write("address : RAM - ROM\n");
        host::out_printf("%22s", "");
        host::out_printf("  %05lXH : %02XH - %02XH\n", address, unsigned{msg_bdata}, unsigned{msg_ddata});
    } else {
        host::out_write("address :  RAM  -  ROM\n");
        host::out_printf("%22s", "");
        host::out_printf("  %05lXH : %04XH - %04XH\n", address, unsigned{msg_bdata}, unsigned{msg_ddata});
    }
}

void show_status(std::uint8_t b) {
    if (b != 0x00 && b != 0xFD) host::out_write("WARNING: ");
    switch (b) {
        case 0x00:
            host::out_write("OK\n");
            break;
        case 0x10:
            show_blank_error();
            break;
        case 0x11:
            show_data_error("write error   ");
            break;
        case 0x12:
            show_data_error("verify error  ");
            break;
        case 0x13:
            host::out_write("No access Buffer RAM\n");
            break;
        case 0x16:
            host::out_write("erase error\n");
            break;
        case 0x21:
            host::out_write("This code is not\n");
            break;
        case 0x30:
            host::out_write("check sum error\n");
            break;
        case 0x34:
            host::out_write("user break\n");
            break;
        case 0xFD:
            break;
        default:
            debug_msg("ERROR: 対応するｺ-ﾄﾞがない２\n");
            break;
    }
}

}  // namespace

const char* class_text(std::uint8_t high) {
    const ClassText* found = &code_not_found;
    for (const ClassText& c : class_texts) {
        if (c.high == high) found = &c;
    }
    return bUSMODE == 1 ? found->english : found->japanese;
}

void return_code(std::uint16_t ret) {
    if (Handerr_f == 1) {
        ferror_msg(harderr_buf);
        Handerr_f = 0;
        return;
    }
    host::out_write("     \r");
    const auto high = static_cast<std::uint8_t>(ret >> 8);
    const auto low = static_cast<std::uint8_t>(ret & 0xFF);
    if (high != 0) {
        char refusal[32];
        std::snprintf(refusal, sizeof refusal, "return of Marvix is %02X", unsigned{low});
        std::string text = high == 0x30 ? refusal : class_text(high);
        text += "\n";
        error_msg(text.c_str());
    } else {
        show_status(low);
    }
    host::out_write("\n");
}

void error_msg(const char* str) {
    host::err_write("ERROR: ");
    host::err_write(str);
}

void ferror_msg(const char* str) {
    host::err_write("FERROR: ");
    host::err_write(str);
}

// The text is written as it is: it is never used as a format, so a '%' in it cannot misread.
void debug_msg(const char* str) {
    host::out_write("\033[21m");
    host::out_write(str);
    host::out_write("\033[m");
}

void title_msg() {
    host::out_printf("Marvix Controler V%s%s\n", "1.00", "  (C) mx40 developers");
}

int handler(int errval) {
    std::snprintf(harderr_buf, sizeof harderr_buf, "%s\n", perrcode[errval & 0x0F]);
    Handerr_f = 1;
    return 3;
}

void msgs_reset() {
    bUSMODE = 1;
    Handerr_f = 0;
    harderr_buf[0] = '\0';
}
