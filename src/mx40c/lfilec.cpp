// Upload of Intel HEX, Motorola S and binary files to the unit.
#include "mx40c/lfilec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/files.h"
#include "host/textfile.h"
#include "mx40c/cursor.h"
#include "mx40c/filecmdc.h"
#include "mx40c/mx40same.h"
#include "mx40c/reply_fields.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"

char Hexbuf[540];

namespace {

constexpr int reply_limit = 20;
constexpr int file_line_chars = 538;  // of a file line, before its LF
constexpr std::uint8_t ready = 0x01;
constexpr int kbyte = 1000;  // the binary progress counts thousands
constexpr const char* clearing_line = "                            \r";

enum class TextForm { intel_hex, motorola_s };

// Whether the unit is still inside the upload: from its readiness until a whole line of its own, or
// a cancel, ends the upload on its side. An upload that fails while the unit is inside is cancelled,
// or the unit would take the next requests as data.
bool Unit_inside = false;

std::uint8_t status_of(char* reply) {
    ReplyFields fields(reply);
    return take_status(fields);
}

// Reads a reply of the unit's during or after the stream. A whole line, whatever it says, is the
// unit's own end of the upload; a line that does not come leaves the unit where it was.
bool take_reply(char (&reply)[reply_limit]) {
    if (serial_result::failed(rs_inps(reply, reply_limit))) return false;
    Unit_inside = false;
    return true;
}

// ESC from the operator: the cancel has told the unit, whatever it answers.
std::uint16_t operator_cancel() {
    Unit_inside = false;
    return cancel_ck();
}

// A failed upload that left the unit inside: the cancel brings it back to its requests. Its answer
// does not change the result, which is that of the first failure. A line that has gone takes
// nothing, and has said so already.
void leave_upload() {
    if (Unit_inside && !rs_gone()) cancel_transfer();
    Unit_inside = false;
}

// One line sent as its form wants it: Intel HEX as read (its LF, when it has one, goes with it);
// Motorola S with CR LF in place of its line end, a line that is only a LF left as it is.
bool send_text_line(TextForm form) {
    if (form == TextForm::intel_hex || std::strcmp(Hexbuf, "\n") == 0) return rs_outs(Hexbuf) == 1;
    char* lf = std::strchr(Hexbuf, '\n');
    if (lf != nullptr) *lf = '\0';
    return rs_outs(Hexbuf) == 1 && rs_outs("\r\n") == 1;
}

// The unit spoke while the text was still going out.
std::uint16_t text_problem() {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    if (status == result::checksum_error || status == result::no_buffer_access) return status;
    return result::refused(status);
}

// The unit's word after a text file has gone out whole.
std::uint16_t text_final(TextForm form, std::uint32_t lines) {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    if (status == 0) {
        host::out_printf(form == TextForm::intel_hex ? "OK: Load = %ld line\n" : "OK: Load = %10ld line\n",
                         static_cast<long>(lines));
        return 0;
    }
    if (status == result::no_buffer_access || status == result::checksum_error ||
        status == result::user_break)
        return status;
    return result::refused(status);
}

std::uint16_t send_textfile(std::FILE* fp, TextForm form) {
    std::uint32_t line = 1;
    std::uint16_t r = 0;
    cursoff();
    while (host::text_read_line(fp, Hexbuf, file_line_chars) > 0) {
        host::con_printf(form == TextForm::intel_hex ? "Load = %ld line\r" : "Load = %10ld line\r",
                         static_cast<long>(line));
        ++line;
        if (form == TextForm::intel_hex && Hexbuf[0] != ':') {
            r = result::not_a_record;
            break;
        }
        if (!send_text_line(form)) {
            r = result::send_failure;
            break;
        }
        if (host::text_at_end(fp)) break;  // what the unit says now is its final reply
        if (user_break() == 1) {
            r = operator_cancel();
            break;
        }
        if (rs_len() != 0) {
            r = text_problem();
            break;
        }
    }
    curson();
    host::con_write(clearing_line);
    if (r != 0) return r;
    return text_final(form, line - 1);
}

// The next byte of a binary file, EOF at its end or at a read error.
int next_byte(std::FILE* fp) {
    // No errno = 0 first: the read that sets the error indicator sets errno, and errno is a call per
    // byte here.
    const int c = getc_unlocked(fp);  // the file is this thread's alone; a lock per byte is waste
    if (c == EOF && std::ferror(fp)) host::file_failed(errno, host::FileOp::read);
    return c;
}

// The unit spoke while bytes were still going out: whatever it says, the load has failed.
std::uint16_t binary_problem() {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    return result::refused(status_of(reply));
}

std::uint16_t binary_final(int thousands, int rest) {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    if (status == 0) {
        host::out_printf("OK: Load = %4d%03d byte\n", thousands, rest);
        return 0;
    }
    if (status == result::user_break) return status;
    return result::refused(status);
}

}  // namespace

std::uint16_t send_hexfile(std::FILE* fp) {
    return send_textfile(fp, TextForm::intel_hex);
}

std::uint16_t send_sfile(std::FILE* fp) {
    return send_textfile(fp, TextForm::motorola_s);
}

std::uint16_t send_binfile(std::FILE* fp) {
    int i = 0;   // bytes of the thousand being sent
    int kb = 1;  // the thousand being sent, counted from 1
    std::uint16_t r = 0;
    cursoff();
    // Two bytes of look-ahead: whether data remain, and whether an ESC could still be told from data.
    int next = next_byte(fp);
    int after = next != EOF ? next_byte(fp) : EOF;
    rs_gather(1);
    while (next != EOF) {
        const int byte = next;
        next = after;
        after = next != EOF ? next_byte(fp) : EOF;
        if (rs_sbyte(byte) != 1) {
            r = result::send_failure;
            break;
        }
        const bool more = next != EOF;  // after the last byte, the unit's word is its final reply
        if (more && rs_len() != 0) {
            r = binary_problem();
            break;
        }
        // With one byte left, the unit would take an ESC for that byte: the count would be complete.
        if (after != EOF && user_break() == 1) {
            r = operator_cancel();
            break;
        }
        if (++i == kbyte) {
            host::con_printf("Load = %4d KByte\r", kb);
            ++kb;
            i = 0;
        }
    }
    if (rs_gather(0) != 1 && r == 0) r = result::send_failure;
    curson();
    host::con_write(clearing_line);
    if (r != 0) return r;
    return binary_final(kb - 1, i);
}

std::uint16_t comu_load(const char* cmd, std::FILE* fp, std::uint32_t offset) {
    char request[48];
    if (cmd[1] == 'B') {
        const std::uint32_t filesize = getfsize(fp);
        if (filesize == 0) return result::file_not_found;
        if (offset >= filesize) return result::no_buffer_access;
        std::snprintf(request, sizeof request, "%s%lu,%lX\r\n", cmd, static_cast<unsigned long>(filesize),
                      static_cast<unsigned long>(offset));
    } else {
        std::snprintf(request, sizeof request, "%s%lX\r\n", cmd, static_cast<unsigned long>(offset));
    }
    if (rs_outs(request) != 1) return result::send_failure;
    char reply[reply_limit];
    // Without an answer the request may still have been taken, its answer late or lost.
    Unit_inside = true;
    if (!take_reply(reply)) {
        leave_upload();
        return result::reply_failure;
    }
    const std::uint8_t status = status_of(reply);
    if (status != ready) return result::refused(status);
    Unit_inside = true;
    std::uint16_t r = 0;
    switch (cmd[1]) {
        case 'H':
            r = send_hexfile(fp);
            break;
        case 'S':
            r = send_sfile(fp);
            break;
        default:
            r = send_binfile(fp);
            break;
    }
    if (r != 0) leave_upload();
    Unit_inside = false;
    return r == 0 ? result::quiet_end : r;
}
