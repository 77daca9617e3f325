// Result codes by name: what every link request and command handler returns, and what return_code
// shows. 0 is success; 1..255 a status byte (the unit's own, or the host's user break and quiet end);
// 256 and above an error class in the high byte, with the unit's status in the low byte for a
// refusal (0x30ss). Each code's text stands beside it below; return_code (msgs.cpp) shows them. The
// sentinels of the serial operations and the cancel byte close the file.
#pragma once

#include <cstdint>

namespace result {

constexpr std::uint16_t ok = 0x00;

// Status bytes that are passed on as they are.
constexpr std::uint16_t blank_error = 0x10;         // address and device data in msg_address, msg_ddata
constexpr std::uint16_t write_error = 0x11;         // and the buffer data in msg_bdata
constexpr std::uint16_t verify_error = 0x12;        // as the write error
constexpr std::uint16_t no_buffer_access = 0x13;    // the upload could not reach buffer RAM
constexpr std::uint16_t erase_error = 0x16;         // erase or block move failed
constexpr std::uint16_t code_not_supported = 0x21;  // the unit does not know the device code
constexpr std::uint16_t checksum_error = 0x30;      // a record of a transfer was damaged
constexpr std::uint16_t user_break = 0x34;          // ESC: the unit confirmed, or the host broke off
constexpr std::uint16_t quiet_end = 0xFD;           // the handler printed its own outcome, or was told no

// Error classes.
constexpr std::uint16_t send_failure = 0x1000;   // the request did not go out whole
constexpr std::uint16_t reply_failure = 0x2000;  // no complete reply line (or dump byte) came
constexpr std::uint16_t refusal = 0x3000;        // OR the unit's status byte
constexpr std::uint16_t no_device = 0x4000;
constexpr std::uint16_t parameter_error = 0x5000;
constexpr std::uint16_t address_error = 0x5100;
constexpr std::uint16_t parameter_count_error = 0x5200;
constexpr std::uint16_t command_error = 0x7000;
constexpr std::uint16_t file_not_found = 0x8000;
constexpr std::uint16_t disk_full = 0xB000;
constexpr std::uint16_t not_erasable = 0xC000;  // erase asked of an EPROM
// A text upload line that is no Intel HEX record; a class without a text of its own ("Code not found.").
constexpr std::uint16_t not_a_record = 0xA000;

// The refusal that carries the unit's status byte.
constexpr std::uint16_t refused(std::uint8_t status) {
    return static_cast<std::uint16_t>(refusal | status);
}

// The texts of the error classes, shown after "ERROR: " on standard error. Only the high byte picks
// the text; a refusal has its own text with the status ("return of Marvix is %02X").
struct ClassText {
    std::uint16_t code;
    const char* english;
    const char* japanese;
};
inline constexpr ClassText class_texts[] = {
    {send_failure, "Communication Error.", "通信エラ－：ケ－ブル、電源を確認してください"},
    {reply_failure, "Communication Error.", "通信エラ－：ケ－ブル、電源を確認してください"},
    {no_device, "Please select a device. ", "デバイスセレクトされていません"},
    {parameter_error, "Parameter Error.", "パラメ－タエラ－"},
    {address_error, "Address Error.", "アドレスの指定が誤り\n"},
    {parameter_count_error, "Number of Parameter is Error.", "パラメ－タの数が違います"},
    {command_error, "Command is Error.", "コマンドエラ－"},
    {file_not_found, "File not found.", "ファイルが見つかりません"},
    {disk_full, "Current Disk Full.", "ディスクがいっぱいです"},
    {not_erasable, "This device is EPROM. Can not erase.", "ＥＰＲＯＭはデ－タ消去できません"},
};
// Any other class (the upload's 0xA000 for a line that is no Intel HEX record among them).
inline constexpr ClassText code_not_found = {0, "Code not found.", "対応するｺ-ﾄﾞがない"};
inline constexpr const char* refusal_format = "return of Marvix is %02X";

// The texts of the status bytes, shown after "WARNING: " on standard output (success has no prefix,
// the quiet end no text). Blank, write and verify errors go on with a heading and a detail line.
struct StatusText {
    std::uint16_t code;
    const char* text;
};
inline constexpr StatusText status_texts[] = {
    {ok, "OK\n"},
    {blank_error, "blank error "},
    {write_error, "write error   "},
    {verify_error, "verify error  "},
    {no_buffer_access, "No access Buffer RAM\n"},
    {erase_error, "erase error\n"},
    {code_not_supported, "This code is not\n"},
    {checksum_error, "check sum error\n"},
    {user_break, "user break\n"},
    {quiet_end, ""},
};
// A status byte without a text of its own, shown through debug_msg.
inline constexpr const char* status_not_found = "ERROR: 対応するｺ-ﾄﾞがない２\n";

}  // namespace result

// What the serial operations give in place of a byte or a line: a byte read (rs_getc, rs_rbyte) or a
// line read (rs_inps) at or above no_byte has failed.
namespace serial_result {
constexpr unsigned no_byte = 256;
constexpr bool failed(unsigned value) {
    return value >= no_byte;
}
}  // namespace serial_result

// The byte that cancels what the unit is doing, and the key that asks for it.
constexpr int escape_byte = 0x1B;
