// The showing of a result code: its text from the tables of results.h
// in the language of bUSMODE, on the stream each kind of code belongs to (msgs.h).
#include "mx40c/msgs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "mx40c/comunic.h"
#include "mx40c/results.h"

int bUSMODE = 1;
namespace {

// Blank, write and verify errors: the heading after the label, and the detail line.
void show_blank_error(const char* label) {
    // The label carries no line end, so the heading continues its line; the padded detail line
    // goes below it. D_type 0 shows the data as two hex digits, any other value as four.
    host::out_write(label);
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

// The first matching entry wins; nullptr tells show_status that the table has no text for the
// code.
const char* status_text(std::uint8_t b) {
    for (const result::StatusText& s : result::status_texts) {
        if (s.code == b) return s.text;
    }
    return nullptr;
}

void show_status(std::uint8_t b) {
    // The prefix goes out before the lookup, so a code without a text is shown as a warning too.
    if (b != result::ok && b != result::quiet_end) host::out_write("WARNING: ");
    const char* text = status_text(b);
    if (text == nullptr) {
        debug_msg(result::status_not_found);
        return;
    }
    if (b == result::blank_error) {
        show_blank_error(text);
    } else if (b == result::write_error || b == result::verify_error) {
        show_data_error(text);
    } else {
        host::out_write(text);
    }
}

}  // namespace

// The loop runs through the whole table, so a later entry with the same high byte would win;
// without a match the preset code_not_found entry stays.
const char* class_text(std::uint8_t high) {
    const result::ClassText* found = &result::code_not_found;
    for (const result::ClassText& c : result::class_texts) {
        if (c.code >> 8 == high) found = &c;
    }
    return bUSMODE == 1 ? found->english : found->japanese;
}

const char* in_language(const text::TwoLanguages& text) {
    return bUSMODE == 1 ? text.english : text.japanese;
}

void return_code(std::uint16_t ret) {
    // A pending critical error takes the place of ret, which is then not shown at all. Clearing
    // the flag lets the next call show its own result.
    if (Handerr_f == 1) {
        ferror_msg(harderr_buf);
        Handerr_f = 0;
        return;
    }
    // Blanks the first five columns and returns to the line start, so the message overwrites what
    // stood there.
    host::out_write("     \r");
    const auto high = static_cast<std::uint8_t>(ret >> 8);
    const auto low = static_cast<std::uint8_t>(ret & 0xFF);
    if (high != 0) {
        char refusal[32];
        std::snprintf(refusal, sizeof refusal, result::refusal_format, unsigned{low});
        // 0x3013 splits into high 0x30, the refusal class, and low 0x13, which goes into the
        // refusal text. For another class, such as 0x2000, only the high byte picks the text and
        // the low byte is dropped.
        std::string text = high == result::refusal >> 8 ? refusal : class_text(high);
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

void msgs_reset() {
    bUSMODE = 1;
    Handerr_f = 0;
    harderr_buf[0] = '\0';
}
