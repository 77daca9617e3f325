// Serial numbers as bytes, and images patched with them (the contract is in serial_number.h). The
// records of an image are read with the unit's own readers, so that a record counts exactly when the
// unit would take it.
#include "gang/serial_number.h"

#include <cstdio>
#include <optional>

#include "sim/records.h"

namespace gang {

namespace {

struct FormatName {
    SerialFormat format;
    const char* name;
};
constexpr FormatName format_names[] = {
    {SerialFormat::le, "le"},
    {SerialFormat::be, "be"},
    {SerialFormat::bcd, "bcd"},
    {SerialFormat::ascii_hex, "ascii-hex"},
    {SerialFormat::ascii_dec, "ascii-dec"},
};

// The digits of `number` in `base`, least significant first, padded with zeros to `count`; false when
// it needs more.
bool digits_of(std::uint64_t number, unsigned base, unsigned count, std::vector<unsigned>* digits) {
    digits->assign(count, 0);
    for (unsigned i = 0; i < count && number != 0; ++i) {
        (*digits)[i] = static_cast<unsigned>(number % base);
        number /= base;
    }
    return number == 0;
}

std::string hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// ---- records

constexpr char ctrl_z = 0x1A;

struct TextLine {
    std::size_t start;  // in the image
    std::string body;   // without its line end
    std::string end;    // "\n", "\r\n" or "" (the last line)
};

// The lines the load reads: up to a Ctrl-Z or the end of the image.
std::vector<TextLine> text_lines(const std::string& image, std::size_t* text_end) {
    std::size_t end = image.find(ctrl_z);
    if (end == std::string::npos) end = image.size();
    *text_end = end;
    std::vector<TextLine> lines;
    for (std::size_t at = 0; at < end;) {
        std::size_t lf = image.find('\n', at);
        if (lf == std::string::npos || lf >= end) lf = end;
        TextLine line{at, image.substr(at, lf - at), lf < end ? "\n" : ""};
        if (!line.body.empty() && line.body.back() == '\r' && !line.end.empty()) {
            line.body.pop_back();
            line.end = "\r\n";
        }
        lines.push_back(line);
        at = lf + 1;
    }
    return lines;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A data record being rewritten: its text around the hex digits, and the bytes they spell.
struct RecordText {
    std::string before;  // blanks and ':' or "S" and the type digit
    std::vector<std::uint8_t> bytes;
    std::string after;       // blanks after the digits
    std::size_t data_start;  // index in bytes of the first data byte
    bool intel;
};

std::optional<RecordText> record_text(const std::string& body, bool intel) {
    RecordText text;
    text.intel = intel;
    std::size_t at = body.find_first_not_of(" \t");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t digits = at + (intel ? 1 : 2);
    std::size_t stop = body.find_last_not_of(" \t\r");
    if (stop == std::string::npos || stop < digits) return std::nullopt;
    ++stop;
    text.before = body.substr(0, digits);
    if (!intel) text.before[at] = 'S';
    text.after = body.substr(stop);
    if ((stop - digits) % 2 != 0) return std::nullopt;
    for (std::size_t i = digits; i < stop; i += 2) {
        const int high = hex_value(body[i]);
        const int low = hex_value(body[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        text.bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    if (intel) {
        text.data_start = 4;
    } else {
        const char type = body[at + 1];
        text.data_start = 1 + (type == '3' ? 4 : type == '2' ? 3 : 2);
    }
    return text;
}

void fix_checksum(RecordText* text) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < text->bytes.size(); ++i) sum += text->bytes[i];
    text->bytes.back() = static_cast<std::uint8_t>(text->intel ? -sum : ~sum);
}

std::string record_body(const RecordText& text) {
    std::string body = text.before;
    for (std::uint8_t byte : text.bytes) body += hex2(byte);
    return body + text.after;
}

// A new record: Intel ":" count, 16-bit address, type, data, checksum; Motorola "S" type, count,
// address of `address_bytes`, data, checksum.
std::string intel_record(unsigned type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    RecordText text{":", {}, "", 4, true};
    // Built in one piece: growing a 4-byte vector by the data makes GCC 12 warn of a copy out of
    // bounds that cannot happen.
    text.bytes.assign(4 + data.size() + 1, 0);
    text.bytes[0] = static_cast<std::uint8_t>(data.size());
    text.bytes[1] = static_cast<std::uint8_t>(address >> 8);
    text.bytes[2] = static_cast<std::uint8_t>(address);
    text.bytes[3] = static_cast<std::uint8_t>(type);
    std::copy(data.begin(), data.end(), text.bytes.begin() + 4);
    fix_checksum(&text);
    return record_body(text);
}

std::string motorola_record(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    const std::uint32_t last = address + static_cast<std::uint32_t>(data.size()) - 1;
    const unsigned address_bytes = last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
    RecordText text{address_bytes == 2 ? "S1" : address_bytes == 3 ? "S2" : "S3", {}, "", 0, false};
    text.bytes.push_back(static_cast<std::uint8_t>(address_bytes + data.size() + 1));
    for (unsigned i = address_bytes; i-- > 0;)
        text.bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    text.bytes.insert(text.bytes.end(), data.begin(), data.end());
    text.bytes.push_back(0);
    fix_checksum(&text);
    return record_body(text);
}

// Records of their own for the bytes at record addresses first.. that no record holds: at most 16
// bytes each, never across a 16-byte boundary; Intel with a type 04 record whenever the upper 16
// address bits are not those of the record before (and before the first: the file's own may differ).
std::string records_for(bool intel, std::uint32_t first, const std::vector<std::uint8_t>& bytes,
                        const std::string& line_end) {
    std::string out;
    std::optional<std::uint16_t> upper;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint32_t address = first + static_cast<std::uint32_t>(i);
        const std::size_t count = std::min<std::size_t>(16 - address % 16, bytes.size() - i);
        const std::vector<std::uint8_t> data(bytes.begin() + static_cast<long>(i),
                                             bytes.begin() + static_cast<long>(i + count));
        if (intel) {
            const auto high = static_cast<std::uint16_t>(address >> 16);
            if (upper != high) {
                out += intel_record(4, 0,
                                    {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high)}) +
                       line_end;
                upper = high;
            }
            out += intel_record(0, static_cast<std::uint16_t>(address), data) + line_end;
        } else {
            out += motorola_record(address, data) + line_end;
        }
        i += count;
    }
    return out;
}

bool patch_records(bool intel, const std::string& image, std::uint32_t first_address,
                   const std::vector<std::uint8_t>& bytes, std::string* patched, std::string* error) {
    std::size_t text_end = 0;
    std::vector<TextLine> lines = text_lines(image, &text_end);
    std::vector<bool> placed(bytes.size(), false);
    std::optional<std::size_t> end_line;
    sim::IhexReader ihex;
    sim::SrecReader srec;
    for (std::size_t n = 0; n < lines.size() && !end_line; ++n) {
        sim::Record record;
        const sim::RecordStatus status =
            intel ? ihex.read(lines[n].body, record) : srec.read(lines[n].body, record);
        if (status != sim::RecordStatus::ok) {
            *error = "line " + std::to_string(n + 1) +
                     (status == sim::RecordStatus::bad_checksum ? ": the record's checksum is wrong"
                                                                : ": not a record");
            return false;
        }
        if (record.kind == sim::Record::Kind::end) end_line = n;
        if (record.kind != sim::Record::Kind::data) continue;
        std::optional<RecordText> text;
        for (std::size_t j = 0; j < record.data.size(); ++j) {
            const std::uint32_t at = record.address_of(j) - first_address;
            if (record.address_of(j) < first_address || at >= bytes.size()) continue;
            if (!text) text = record_text(lines[n].body, intel);
            if (!text) break;  // the reader took it, so its digits read; never met
            text->bytes[text->data_start + j] = bytes[at];
            placed[at] = true;
        }
        if (text) {
            fix_checksum(&*text);
            lines[n].body = record_body(*text);
        }
    }
    // The bytes no record holds, as runs of records before the end record.
    std::string added;
    const std::string line_end =
        end_line ? (lines[*end_line].end.empty() ? "\n" : lines[*end_line].end)
                 : (lines.empty() || lines.front().end.empty() ? "\n" : lines.front().end);
    for (std::size_t i = 0; i < bytes.size();) {
        if (placed[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < bytes.size() && !placed[j]) ++j;
        added += records_for(intel, first_address + static_cast<std::uint32_t>(i),
                             std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(i),
                                                       bytes.begin() + static_cast<long>(j)),
                             line_end);
        i = j;
    }
    patched->clear();
    const std::size_t insert_at = end_line ? *end_line : lines.size();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (n == insert_at) *patched += added;
        *patched += lines[n].body + lines[n].end;
    }
    if (insert_at == lines.size()) {
        if (!lines.empty() && lines.back().end.empty() && !added.empty()) *patched += line_end;
        *patched += added;
    }
    *patched += image.substr(text_end);
    return true;
}

}  // namespace

bool parse_serial_format(const std::string& name, SerialFormat* format) {
    for (const FormatName& entry : format_names) {
        if (name == entry.name) {
            *format = entry.format;
            return true;
        }
    }
    return false;
}

const char* serial_format_name(SerialFormat format) {
    for (const FormatName& entry : format_names)
        if (entry.format == format) return entry.name;
    return "?";
}

bool serial_bytes(std::uint64_t number, unsigned size, SerialFormat format, std::vector<std::uint8_t>* bytes,
                  std::string* error) {
    if (size < 1 || size > max_serial_size) {
        *error = "a serial number takes 1 to " + std::to_string(max_serial_size) + " bytes, not " +
                 std::to_string(size);
        return false;
    }
    std::vector<unsigned> digits;
    bool fits = false;
    switch (format) {
        case SerialFormat::le:
        case SerialFormat::be:
            fits = digits_of(number, 256, size, &digits);
            break;
        case SerialFormat::bcd:
            fits = digits_of(number, 10, 2 * size, &digits);
            break;
        case SerialFormat::ascii_hex:
            fits = digits_of(number, 16, size, &digits);
            break;
        case SerialFormat::ascii_dec:
            fits = digits_of(number, 10, size, &digits);
            break;
    }
    if (!fits) {
        *error = "serial number " + std::to_string(number) + " does not fit " + std::to_string(size) +
                 (size == 1 ? " byte" : " bytes") + " as " + serial_format_name(format);
        return false;
    }
    bytes->clear();
    switch (format) {
        case SerialFormat::le:
            for (unsigned d : digits) bytes->push_back(static_cast<std::uint8_t>(d));
            break;
        case SerialFormat::be:
            for (unsigned i = size; i-- > 0;) bytes->push_back(static_cast<std::uint8_t>(digits[i]));
            break;
        case SerialFormat::bcd:
            for (unsigned i = size; i-- > 0;)
                bytes->push_back(static_cast<std::uint8_t>(digits[2 * i + 1] << 4 | digits[2 * i]));
            break;
        case SerialFormat::ascii_hex:
        case SerialFormat::ascii_dec:
            for (unsigned i = size; i-- > 0;)
                bytes->push_back(static_cast<std::uint8_t>("0123456789ABCDEF"[digits[i]]));
            break;
    }
    return true;
}

bool patch_image(TransferForm form, const std::string& image, std::uint32_t offset, std::uint32_t address,
                 const std::vector<std::uint8_t>& bytes, std::string* patched, std::string* error) {
    const std::uint64_t first = std::uint64_t{address} + offset;
    if (bytes.empty()) {
        *patched = image;
        return true;
    }
    if (first + bytes.size() - 1 > 0xFFFFFFFF) {
        *error = "the serial number's record addresses pass FFFFFFFF";
        return false;
    }
    if (form == TransferForm::binary) {
        if (first + bytes.size() > image.size()) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the serial number at buffer address %lX (%zu bytes) lies past the end of the "
                          "file (%zu bytes, offset %lX)",
                          static_cast<unsigned long>(address), bytes.size(), image.size(),
                          static_cast<unsigned long>(offset));
            *error = text;
            return false;
        }
        *patched = image;
        for (std::size_t i = 0; i < bytes.size(); ++i) (*patched)[first + i] = static_cast<char>(bytes[i]);
        return true;
    }
    return patch_records(form == TransferForm::intel_hex, image, static_cast<std::uint32_t>(first), bytes,
                         patched, error);
}

}  // namespace gang
