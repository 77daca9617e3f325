// The upload's streams (their contract is in lfilec.h): the two text forms as one walk over the
// file's lines (TextLoad), the binary form byte by byte, and the cancel of an upload that failed while
// the unit was inside it.
#include "mx40c/lfilec.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/files.h"
#include "host/textfile.h"
#include "mx40c/comunic.h"
#include "mx40c/cursor.h"
#include "mx40c/file_probe.h"
#include "mx40c/mx40same.h"
#include "mx40c/progress.h"
#include "mx40c/record_reach.h"
#include "mx40c/reply_fields.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"
#include "mx40c/transfer_form.h"

char Load_fault[320];
char Load_name[80];

namespace {

constexpr int reply_limit = 20;
constexpr int file_line_chars = 538;  // of a file line, before its LF
constexpr std::uint8_t ready = 0x01;
constexpr int kbyte = 1000;  // the binary progress counts thousands

// Whether the unit is still inside the upload: from its readiness until a whole line of its own, or
// a cancel, ends the upload on its side. An upload that fails while the unit is inside is cancelled,
// or the unit would take the next requests as data.
bool Unit_inside = false;

// The file as the load found it, before anything of it was read.
host::FileIdentity Load_file;

// The offset of the load, which the unit takes off every address (binary: the bytes left out first).
std::uint32_t Load_offset = 0;

// How many characters of the last line sent the cause of a refusal shows.
constexpr std::size_t shown_chars = 24;

std::uint8_t status_of(char* reply) {
    ReplyFields fields(reply);
    return take_status(fields);
}

// Reads a reply of the unit's during or after the stream. A whole line, whatever it says, is the
// unit's own end of the upload; a line that does not come leaves the unit where it was.
bool take_reply(char (&reply)[reply_limit]) {
    if (serial_result::failed(rs_inps(reply, reply_limit))) return false;
    if (!status_line_ok(reply, nullptr)) return false;  // no word of the unit's: it may still be inside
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

void note_fault(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note_fault(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(Load_fault, sizeof Load_fault, fmt, ap);
    va_end(ap);
}

// Whether the file is still the one the load began with, so that what went out of it is one whole
// version of it; else Load_fault says what changed. A pipe or a device is what it gives.
bool still_the_file(std::FILE* fp) {
    const host::FileIdentity now = host::file_identity(fp);
    const host::FileIdentity named = Load_name[0] != '\0' ? host::named_identity(Load_name) : now;
    const std::string change = host::file_change(Load_file, now, named);
    if (change.empty()) return true;
    note_fault("the file changed during the load: %s", change.c_str());
    return false;
}

// ---- the text forms

// Where a text load stands: what the progress shows, where in the file it is, what has gone out.
struct TextLoad {
    TransferForm form = TransferForm::intel_hex;
    std::uint32_t line = 1;          // the number of the next line read (a part of a long line counts)
    std::uint32_t file_line = 1;     // the file's own number of the line the next read begins
    std::uint32_t line_read = 0;     // the file's own number of the line just read
    bool record_sent = false;        // a line that is not blank has gone out
    char widest = '0';               // the widest Motorola data record sent: '1', '2' or '3'
    std::uint32_t data_records = 0;  // the Motorola data records (S1, S2, S3) sent
    bool counted = false;            // the last record sent is a Motorola count that matches the data records
    int read_chars = 0;              // the characters of the line just read, its LF included
    bool part = false;               // the line just read is not the start of a file line (538 went before)
    // The last two lines sent, the last one second: each the name a cause line gives it and its first
    // characters, without its line end (an empty name: none).
    std::string sent_name[2];
    std::string sent_text[2];
    RecordReach reach;  // where the data of the records sent reach
};

const char* past_blanks(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

bool blank_line(const char* s) {
    s = past_blanks(s);
    return *s == '\0' || *s == '\n';
}

// The record type of a Motorola line ('0' to '9'), blanks before it aside and S in either case, as
// the unit reads it; 0 for a line that does not begin so.
char motorola_type(const char* line) {
    const char* s = past_blanks(line);
    return (s[0] == 'S' || s[0] == 's') && s[1] >= '0' && s[1] <= '9' ? s[1] : 0;
}

// The record that ends the data: Intel HEX type 01 (its type field is the 8th and 9th character),
// Motorola S7, S8 or S9. Only the type is looked at: the unit judges the rest, and a damaged end
// record is its check sum error.
bool end_record(TransferForm form, const char* line) {
    if (form == TransferForm::intel_hex) return std::strlen(line) >= 9 && line[7] == '0' && line[8] == '1';
    const char type = motorola_type(line);
    return type >= '7' && type <= '9';
}

// The end record the data sent call for, with address 0: S9 after S1 records (or none), S8 after S2,
// S7 after S3.
const char* end_record_for(const TextLoad& load) {
    if (load.form == TransferForm::intel_hex) return ":00000001FF\n";
    switch (load.widest) {
        case '3':
            return "S70500000000FA\r\n";
        case '2':
            return "S804000000FB\r\n";
        default:
            return "S9030000FC\r\n";
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte of two hexadecimal digits at `s`, or -1.
int hex_byte(const char* s) {
    const int high = hex_digit(s[0]);
    const int low = high < 0 ? -1 : hex_digit(s[1]);
    return low < 0 ? -1 : high * 16 + low;
}

// Reads the next line (or part of one) into Hexbuf and shows its progress line; false at the end
// of the file or at a read error.
bool next_text_line(std::FILE* fp, TextLoad& load) {
    load.read_chars = host::text_read_line(fp, Hexbuf, file_line_chars);
    if (load.read_chars <= 0 || std::ferror(fp)) return false;
    load.part = load.line_read == load.file_line;
    load.line_read = load.file_line;
    if (std::strchr(Hexbuf, '\n') != nullptr) ++load.file_line;
    host::con_printf(load.form == TransferForm::intel_hex ? "Load = %ld line\r" : "Load = %10ld line\r",
                     static_cast<long>(load.line));
    transfer_progress(ProgressCount::lines, load.line);
    ++load.line;
    return true;
}

// A file that could not be read to its end: nothing of it may pass for loaded.
std::uint16_t text_unreadable(const TextLoad& load, int err) {
    note_fault("the file could not be read after line %lu: %s",
               static_cast<unsigned long>(load.file_line - 1), std::strerror(err));
    return result::file_not_found;
}

// Notes a line that goes out, for the cause of a refusal.
void note_sent(TextLoad& load, const std::string& name, const char* text) {
    load.sent_name[0] = std::move(load.sent_name[1]);
    load.sent_text[0] = std::move(load.sent_text[1]);
    load.sent_name[1] = name;
    load.sent_text[1].assign(text, std::min(std::strcspn(text, "\r\n"), shown_chars + 1));
}

// One line sent as its form wants it: Intel HEX as read (its LF, when it has one, goes with it);
// Motorola S with CR LF in place of its line end, a line that is only a LF left as it is.
bool send_text_line(TextLoad& load) {
    if (!blank_line(Hexbuf)) load.record_sent = true;
    note_sent(load, (load.part ? "part of line " : "line ") + std::to_string(load.line_read), Hexbuf);
    reach_take(load.reach, load.form, Hexbuf);
    if (load.form == TransferForm::intel_hex) return rs_outs(Hexbuf) == 1;
    const char type = motorola_type(Hexbuf);
    if (!blank_line(Hexbuf)) {
        std::uint32_t count = 0;
        load.counted = motorola_count(Hexbuf, &count) && count == load.data_records;
    }
    if (type >= '1' && type <= '3') {
        ++load.data_records;
        load.widest = std::max(load.widest, type);
    }
    if (std::strcmp(Hexbuf, "\n") == 0) return rs_outs(Hexbuf) == 1;
    // One text, so that the line goes in one write with its CR LF.
    char line[sizeof Hexbuf + 2];
    const std::size_t n = std::strcspn(Hexbuf, "\n");
    std::memcpy(line, Hexbuf, n);
    std::memcpy(line + n, "\r\n", 3);
    return rs_outs(line) == 1;
}

// What a status of the unit's says about the data it refuses.
const char* refusal_meaning(std::uint8_t status, bool binary) {
    if (status == result::checksum_error && !binary)
        return "a record it cannot take: its type, length, characters or check sum";
    if (status == result::no_buffer_access) return "no buffer RAM for the data";
    return binary ? "a status a binary load does not expect" : "a status a text load does not expect";
}

// Where the data of the records sent reach, against buffer RAM: the unit takes the offset off every
// address.
std::string text_reach(const TextLoad& load) {
    const auto offset = static_cast<unsigned long>(Load_offset);
    char text[160];
    if (!load.reach.any) {
        std::snprintf(text, sizeof text, "; no data record had gone out (offset %lXH)", offset);
    } else if (load.reach.lowest < Load_offset) {
        std::snprintf(text, sizeof text,
                      "; the data sent begin at address %lXH, below the offset %lXH that the unit takes off "
                      "every address",
                      static_cast<unsigned long>(load.reach.lowest), offset);
    } else {
        std::snprintf(text, sizeof text,
                      "; the data sent reach address %lXH, buffer address %lXH once the unit takes off the "
                      "offset %lXH",
                      static_cast<unsigned long>(load.reach.highest),
                      static_cast<unsigned long>(load.reach.highest - Load_offset), offset);
    }
    return text;
}

// The unit refused the records with `status`: the line says which line had gone out last.
void note_text_refusal(const TextLoad& load, std::uint8_t status) {
    std::string sent = " before any line had gone out";
    if (!load.sent_name[1].empty()) {
        sent = " after " + load.sent_name[1] + ", the last line sent:";
        for (int i = 0; i < 2; ++i) {
            if (load.sent_name[i].empty()) continue;
            const std::string& text = load.sent_text[i];
            const bool cut = text.size() > shown_chars;
            sent += (i == 1 && !load.sent_name[0].empty() ? ", " : " ") + load.sent_name[i] + " " +
                    quoted(text.substr(0, shown_chars)) + (cut ? "..." : "");
        }
    }
    const std::string reach = status == result::no_buffer_access ? text_reach(load) : "";
    note_fault("the unit answered %02X (%s)%s%s", unsigned{status}, refusal_meaning(status, false),
               sent.c_str(), reach.c_str());
}

// The unit spoke while the text was still going out.
std::uint16_t text_problem(const TextLoad& load) {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    note_text_refusal(load, status);
    if (status == result::checksum_error || status == result::no_buffer_access) return status;
    return result::refused(status);
}

// Where a text file's reading ends: the file must still be the one the load began with and, when
// the text ended at the end of the file (not at a Ctrl-Z), must have given all it held then.
bool read_whole(std::FILE* fp) {
    if (!still_the_file(fp)) return false;
    if (!Load_file.regular || !std::feof(fp)) return true;
    const off_t read = ::ftello(fp);
    if (read < 0 || read >= Load_file.size) return true;
    note_fault("the file ended after %lld of its %lld bytes (it shrank during the load)",
               static_cast<long long>(read), static_cast<long long>(Load_file.size));
    return false;
}

// A file that ends without its end record may have been cut short anywhere, even at a line's end:
// nothing shows that its data are all there.
std::uint16_t without_end_record(const TextLoad& load) {
    const auto last = static_cast<unsigned long>(load.line_read);
    if (load.form == TransferForm::intel_hex) {
        note_fault("the file ends after line %lu without its end record :00000001FF: it may be cut short",
                   last);
    } else {
        note_fault(
            "the file ends after line %lu without an end record (S7, S8 or S9) or a count (S5 or S6) "
            "matching its data records (%lu sent): it may be cut short",
            last, static_cast<unsigned long>(load.data_records));
    }
    return result::file_not_found;
}

// An Intel HEX line that is no record, which the load does not send: the line says which, and why.
std::uint16_t no_record(const TextLoad& load) {
    const auto line = static_cast<unsigned long>(load.line_read);
    if (load.part) {
        note_fault("line %lu is longer than %d characters: its part after them is no record", line,
                   file_line_chars);
        return result::not_a_record;
    }
    std::string text(Hexbuf, static_cast<std::size_t>(load.read_chars));
    text = text.substr(0, text.find('\n'));
    if (text.find_first_not_of(" \t") == std::string::npos) {
        note_fault("line %lu is blank: every line of an Intel HEX file is a record beginning with ':'", line);
    } else {
        const bool cut = text.size() > shown_chars;
        note_fault("line %lu, %s%s, is no record: an Intel HEX record begins with ':'", line,
                   quoted(text.substr(0, shown_chars)).c_str(), cut ? "..." : "");
    }
    return result::not_a_record;
}

// Sends the file's lines up to its end record. A Motorola file whose last record counts the data
// records sent (as srec_cat writes it, with no end record unless it is given a start address) is
// whole and gets the end record its data call for, so that the unit finishes; a file with nothing
// to load gets none; any other file without its end record is refused. 0 once the end record has
// gone.
std::uint16_t stream_text(std::FILE* fp, TextLoad& load) {
    while (next_text_line(fp, load)) {
        if (load.form == TransferForm::intel_hex && Hexbuf[0] != ':') return no_record(load);
        const bool end = end_record(load.form, Hexbuf);
        // Everything sent so far was read before this look: one version of the file, or the unit
        // does not get the end that would make it a load.
        if (end && !still_the_file(fp)) return result::file_not_found;
        if (!send_text_line(load)) return result::send_failure;
        if (end) return 0;  // what the unit says now is its final reply
        if (user_break() == 1) return operator_cancel();
        if (rs_len() != 0) return text_problem(load);
    }
    if (std::ferror(fp)) return text_unreadable(load, errno);
    if (!read_whole(fp)) return result::file_not_found;
    if (!load.record_sent) return 0;
    if (!load.counted) return without_end_record(load);
    note_sent(load, "the end record added", end_record_for(load));
    return rs_outs(end_record_for(load)) == 1 ? 0 : result::send_failure;
}

// The unit's word once the end record has gone: 0 for 00.
std::uint16_t text_final(const TextLoad& load) {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    if (status == 0) return 0;
    if (status == result::user_break) return status;
    note_text_refusal(load, status);
    if (status == result::no_buffer_access || status == result::checksum_error) return status;
    return result::refused(status);
}

// Reads what the file holds after its end record, none of which goes to the unit: another file's
// records or a command there would otherwise reach the unit as requests. A line with more than
// blanks is no part of the load (0xA000, with the line named); so is a blank line in Intel HEX, as
// anywhere in such a file. Motorola S blank lines are passed over.
std::uint16_t rest_of_text(std::FILE* fp, TextLoad& load) {
    while (next_text_line(fp, load)) {
        if (!blank_line(Hexbuf)) {
            note_fault("line %lu follows the end record; nothing after the end record is loaded",
                       static_cast<unsigned long>(load.line_read));
            return result::not_a_record;
        }
        if (load.form == TransferForm::intel_hex) {
            note_fault(
                "line %lu is blank, after the end record: an Intel HEX file ends with its end record, "
                "nothing may follow it (its records are loaded)",
                static_cast<unsigned long>(load.line_read));
            return result::not_a_record;
        }
    }
    if (std::ferror(fp)) return text_unreadable(load, errno);
    return read_whole(fp) ? 0 : result::file_not_found;
}

std::uint16_t send_textfile(std::FILE* fp, TransferForm form) {
    TextLoad load;
    load.form = form;
    cursoff();
    std::uint16_t r = stream_text(fp, load);
    if (r == 0) r = text_final(load);  // a refusal of the records comes first and is the result
    if (r == 0) r = rest_of_text(fp, load);
    curson();
    host::con_write(clearing_line);
    if (r != 0) return r;
    host::out_printf(form == TransferForm::intel_hex ? "OK: Load = %ld line\n" : "OK: Load = %10ld line\n",
                     static_cast<long>(load.line - 1));
    return 0;
}

// ---- binary

// The next byte of a binary file, EOF at its end or at a read error (errno then kept).
int next_byte(std::FILE* fp) {
    // No errno = 0 first: the read that sets the error indicator sets errno, and errno is a call per
    // byte here.
    const int c = getc_unlocked(fp);  // the file is this thread's alone; a lock per byte is waste
    if (c == EOF && std::ferror(fp)) {
        const int err = errno;
        host::file_failed(err, host::FileOp::read);
        errno = err;
    }
    return c;
}

// The file gave fewer bytes than the request announced: the unit must not get more than the
// announced count, nor take the load as complete.
std::uint16_t binary_short(std::FILE* fp, std::uint32_t sent, std::uint32_t count) {
    if (std::ferror(fp)) {
        note_fault("the file could not be read after %lu of the %lu bytes announced: %s",
                   static_cast<unsigned long>(sent), static_cast<unsigned long>(count), std::strerror(errno));
    } else {
        note_fault("the file ended after %lu of the %lu bytes announced (it shrank during the load)",
                   static_cast<unsigned long>(sent), static_cast<unsigned long>(count));
    }
    return result::file_not_found;
}

// The unit refused the `count` bytes with `status`; for buffer RAM, where the file's last byte would
// go. (How many had gone out by then says little: the unit answers from further back.)
void note_binary_refusal(std::uint8_t status, std::uint32_t count) {
    char reach[160] = "";
    if (status == result::no_buffer_access) {
        std::snprintf(reach, sizeof reach,
                      "; the file's last byte, at %lXH, goes to buffer address %lXH once the unit leaves out "
                      "the offset's %lXH bytes",
                      static_cast<unsigned long>(count - 1),
                      static_cast<unsigned long>(count - 1 - Load_offset),
                      static_cast<unsigned long>(Load_offset));
    }
    note_fault("the unit answered %02X (%s)%s", unsigned{status}, refusal_meaning(status, true), reach);
}

// The unit spoke while bytes were still going out: whatever it says, the load has failed.
std::uint16_t binary_problem(std::uint32_t count) {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    note_binary_refusal(status, count);
    return result::refused(status);
}

std::uint16_t binary_final(std::uint32_t count, int thousands, int rest) {
    char reply[reply_limit];
    if (!take_reply(reply)) return result::reply_failure;
    const std::uint8_t status = status_of(reply);
    if (status == 0) {
        host::out_printf("OK: Load = %4d%03d byte\n", thousands, rest);
        return 0;
    }
    if (status == result::user_break) return status;
    note_binary_refusal(status, count);
    return result::refused(status);
}

}  // namespace

bool motorola_count(const char* line, std::uint32_t* count) {
    const char* s = past_blanks(line);
    const char type = motorola_type(s);
    if (type != '5' && type != '6') return false;
    const int address_bytes = type == '5' ? 2 : 3;
    s += 2;
    if (hex_byte(s) != address_bytes + 1) return false;
    unsigned sum = static_cast<unsigned>(address_bytes + 1);
    std::uint32_t value = 0;
    for (int i = 0; i < address_bytes; ++i) {
        s += 2;
        const int b = hex_byte(s);
        if (b < 0) return false;
        value = value << 8 | static_cast<std::uint32_t>(b);
        sum += static_cast<unsigned>(b);
    }
    s += 2;
    const int check = hex_byte(s);
    if (check < 0 || ((sum + static_cast<unsigned>(check)) & 0xFF) != 0xFF) return false;
    if (!blank_line(s + 2)) return false;
    *count = value;
    return true;
}

std::uint16_t send_hexfile(std::FILE* fp) {
    return send_textfile(fp, TransferForm::intel_hex);
}

std::uint16_t send_sfile(std::FILE* fp) {
    return send_textfile(fp, TransferForm::motorola_s);
}

std::uint16_t send_binfile(std::FILE* fp, std::uint32_t filesize) {
    int sent_of_thousand = 0;  // bytes of the thousand being sent
    int current_thousand = 1;  // the thousand being sent, counted from 1
    std::uint16_t r = 0;
    cursoff();
    rs_gather(1);
    // Exactly the announced count goes out, whatever the file does meanwhile: bytes beyond it would
    // reach the unit as requests.
    for (std::uint32_t sent = 0; sent < filesize;) {
        const int byte = next_byte(fp);
        if (byte == EOF) {
            r = binary_short(fp, sent, filesize);
            break;
        }
        // Once the file's last byte has been read, and while the unit still lacks two (so that the
        // cancel still finds the count short), the file must be the one the load began with: what
        // went out of it is then one version of it.
        const std::uint32_t left_with_this = filesize - sent;
        if (left_with_this == std::min<std::uint32_t>(filesize, 2)) {
            const int last = left_with_this == 2 ? next_byte(fp) : byte;
            if (last == EOF) {
                r = binary_short(fp, sent + 1, filesize);
                break;
            }
            if (left_with_this == 2) std::ungetc(last, fp);
            if (!still_the_file(fp)) {
                r = result::file_not_found;
                break;
            }
        }
        if (rs_sbyte(byte) != 1) {
            r = result::send_failure;
            break;
        }
        const std::uint32_t left = filesize - ++sent;
        // After the last byte, the unit's word is its final reply.
        if (left > 0 && rs_len() != 0) {
            r = binary_problem(filesize);
            break;
        }
        // With one byte left, the unit would take an ESC for that byte: the count would be complete.
        if (left > 1 && user_break() == 1) {
            r = operator_cancel();
            break;
        }
        if (++sent_of_thousand == kbyte) {
            host::con_printf("Load = %4d KByte\r", current_thousand);
            transfer_progress(ProgressCount::bytes, sent);
            ++current_thousand;
            sent_of_thousand = 0;
        }
    }
    if (rs_gather(0) != 1 && r == 0) r = result::send_failure;
    curson();
    host::con_write(clearing_line);
    if (r != 0) return r;
    return binary_final(filesize, current_thousand - 1, sent_of_thousand);
}

std::uint16_t comu_load(TransferForm form, std::FILE* fp, std::uint32_t offset) {
    Load_fault[0] = '\0';
    Load_file = host::file_identity(fp);
    Load_offset = offset;
    char request[48];
    std::uint32_t filesize = 0;
    if (form == TransferForm::binary) {
        filesize = getfsize(fp);
        if (filesize == 0) {
            note_fault(Load_file.regular ? "the file is empty: a binary load needs at least one byte"
                                         : "it is no regular file, so it has no size, which a binary load "
                                           "announces first");
            return result::file_not_found;
        }
        if (offset >= filesize) {
            note_fault(
                "the offset %lXH leaves out the whole file of %lu bytes (%lXH): a binary load leaves "
                "out the bytes before its offset",
                static_cast<unsigned long>(offset), static_cast<unsigned long>(filesize),
                static_cast<unsigned long>(filesize));
            return result::no_buffer_access;
        }
        std::snprintf(request, sizeof request, "L%c%lu,%lX\r\n", form_letter(form),
                      static_cast<unsigned long>(filesize), static_cast<unsigned long>(offset));
    } else {
        std::snprintf(request, sizeof request, "L%c%lX\r\n", form_letter(form),
                      static_cast<unsigned long>(offset));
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
    switch (form) {
        case TransferForm::intel_hex:
            r = send_hexfile(fp);
            break;
        case TransferForm::motorola_s:
            r = send_sfile(fp);
            break;
        case TransferForm::binary:
            r = send_binfile(fp, filesize);
            break;
    }
    if (r != 0) leave_upload();
    Unit_inside = false;
    return r == 0 ? result::quiet_end : r;
}
