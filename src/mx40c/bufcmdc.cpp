// The buffer commands' handlers (their contract is in bufcmdc.h), and the rows of the dump: one
// request a row, each shown as one line of cells and character column in the output encoding.
#include "mx40c/bufcmdc.h"

#include <cstdio>
#include <string>

#include "host/console.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "mx40c/handler_kit.h"
#include "mx40c/mx40same.h"
#include "mx40c/param_split.h"
#include "mx40c/results.h"
#include "mx40c/strcmdc.h"
#include "mx40c/syscmdc.h"

namespace {

// Last address of buffer RAM. dcmd refuses anything above it and takes it as the default end, so a
// bare D covers 80000h bytes, 32768 rows.
constexpr std::uint32_t buffer_highest = 0x7FFFF;
constexpr std::uint32_t row_size = 16;

// One byte of the character column, in the output encoding.
std::string column_char(std::uint8_t byte) {
    if (byte >= 0x20 && byte <= 0x7F) return std::string(1, static_cast<char>(byte));
    // A byte katakana_bytes has nothing for comes back empty and falls through to the dot, so each
    // byte still yields something in the column.
    if (Build->katakana_dump) {
        std::string katakana = host::katakana_bytes(byte);
        if (!katakana.empty()) return katakana;
    }
    return ".";
}

// The cells and the character column of one fetched row, `head` empty cells before its bytes and
// `tail` after them, with the line end; in the output encoding (the rest of it is ASCII).
std::string row_text(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t head, std::uint32_t tail) {
    std::string line;
    // Exactly two hex digits, the blank and the terminating NUL.
    char cell[4];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", unsigned{bytes[i]});
        line += cell;
    }
    // The missing end cells are three blanks each; the `head` blanks after them indent the
    // character column by one place per byte skipped at the start. The caller has already printed
    // the blanks for the head cells themselves.
    line.append(3 * tail, ' ');
    line.append(head, ' ');
    for (std::uint32_t i = 0; i < count; ++i) line += column_char(bytes[i]);
    line += '\n';
    return line;
}

// Five digits and a blank, six places, as wide as the "  Add " that opens the heading, so the
// cells stand under their offsets.
void show_row_address(std::uint32_t address) {
    host::out_printf("%05lX ", static_cast<unsigned long>(address));
}

// The dump of sadd..endadd (both within buffer RAM, sadd not above endadd).
std::uint16_t dump_rows(std::uint32_t sadd, std::uint32_t endadd) {
    // Rows start at multiples of 16, but only the bytes asked for are fetched. For 13h..25h, head
    // is 3: the first row is labelled 00010, leaves three cells blank and fetches 13h..1Fh.
    std::uint32_t head = sadd % row_size;
    std::uint32_t tail = 0;
    host::out_write("  Add +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F\n");
    show_row_address(sadd - head);
    host::out_write(std::string(3 * head, ' '));
    std::uint32_t eadd = sadd - head + (row_size - 1);
    for (;;) {
        if (eadd > endadd) {
            // The last row is cut at endadd. In 13h..25h the second row would run 20h..2Fh; it
            // ends at 25h, six bytes, and tail becomes 10. When a single row holds the whole
            // range, head counts too: 13h..15h gives 16 - 3 - 3 = 10.
            eadd = endadd;
            tail = row_size - head - (eadd - sadd + 1);
        }
        // Looked at between requests, so a break never leaves a row's reply half read.
        if (user_break() == 1) return result::user_break;
        std::uint8_t dbuf[row_size];
        const std::uint16_t r = comu_bd(sadd, eadd, dbuf);
        if (r != 0) return r;
        host::out_bytes(row_text(dbuf, eadd - sadd + 1, head, tail));
        // r is 0 here. This also ends a range whose last row is full, where eadd equals endadd and
        // nothing was cut.
        if (eadd >= endadd) return r;
        sadd = eadd + 1;
        eadd += row_size;
        show_row_address(sadd);
        // Only the first row can start inside its 16 bytes.
        head = 0;
    }
}

}  // namespace

std::uint16_t bs_cmd(const char* str) {
    host::out_write("*Set Buffer start address\n");
    if (param_ck(str) > 1) return result::parameter_count_error;
    const char* field = param_str[0];
    // No address, or not one: only the current start address is shown.
    if (field[0] != '\0' && ishex(field, address_digits) == 1) {
        // Stored before the request, so the new address stays in Buf_set_sadd even when comu_bs
        // fails.
        Buf_set_sadd = str2longdata(field, address_digits);
        const std::uint16_t r = comu_bs(Buf_set_sadd);
        if (r != 0) return r;
    }
    host::out_printf("OK: start address = %05lX\n", static_cast<unsigned long>(Buf_set_sadd));
    return result::quiet_end;
}

std::uint16_t bt_cmd(const char* str) {
    host::out_write("*Buffer type\n");
    if (param_ck(str) > 1) return result::parameter_count_error;
    const char* shown = W_type != 0 ? "High" : "Low";
    const char* field = param_str[0];
    if (field[0] != '\0') {
        std::int16_t type = 0;
        switch (upper(field[0])) {
            case 'L':
                type = 0;
                break;
            case 'H':
                type = 1;
                break;
            default:
                return result::parameter_error;
        }
        // W_type changes only after this succeeds, so a failed request leaves the type shown by a
        // later bare BT as it was.
        const std::uint16_t r = comu_tw(type);
        if (r != 0) return r;
        W_type = type;
        shown = type != 0 ? "High" : "Low";
    }
    host::out_printf("OK: Even = %s\n", shown);
    return result::quiet_end;
}

std::uint16_t ccmd() {
    host::out_write("*Buffer clear\n");
    show_wait();
    return comu_cl();
}

std::uint16_t dcmd(const char* str) {
    host::out_write("*Dump buffer RAM\n");
    if (param_ck(str) > 2) return result::parameter_count_error;
    std::uint32_t sadd = 0;
    std::uint32_t endadd = 0;
    if (!address_param(param_str[0], 0, &sadd) || sadd > buffer_highest) return result::address_error;
    if (!address_param(param_str[1], buffer_highest, &endadd) || endadd > buffer_highest)
        return result::address_error;
    // dump_rows relies on this order: its byte counts are unsigned, and an end below the start
    // would wrap to a huge count, far past the 16-byte row buffer.
    if (sadd > endadd) return result::address_error;
    return dump_rows(sadd, endadd);
}

std::uint16_t mcmd(const char* str) {
    host::out_write("*ムーブ:指定したアドレス間のデータをコピーします\n");
    if (param_ck(str) != 3) return result::parameter_count_error;
    std::uint32_t source = 0;
    std::uint32_t source_end = 0;
    std::uint32_t destination = 0;
    if (!address_param(param_str[0], 0, &source)) return result::address_error;
    // An empty field still counts as a field, so "0,,100" passes the count of three; without this
    // check the end would silently become the default 0. The start may be left empty and is then
    // 0.
    if (param_str[1][0] == '\0') return result::parameter_count_error;
    if (!address_param(param_str[1], 0, &source_end)) return result::address_error;
    if (param_str[2][0] == '\0') return result::parameter_count_error;
    if (!address_param(param_str[2], 0, &destination)) return result::address_error;
    if (source > source_end) return result::address_error;
    host::out_printf("  転送元開始アドレス= %05lXH\n", static_cast<unsigned long>(source));
    host::out_printf("  転送元終了アドレス= %05lXH\n", static_cast<unsigned long>(source_end));
    host::out_printf("  転送先開始アドレス= %05lXH\n", static_cast<unsigned long>(destination));
    if (!confirmed_by(setparam_yn)) return result::quiet_end;
    show_wait();
    return comu_mv(source, source_end, destination);
}
