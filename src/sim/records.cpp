/*
 * Parses lines of Intel HEX and Motorola S records into addressed bytes, and formats ranges of
 * memory as such lines. Both readers trim the line, decode its digits into a byte vector, check
 * the structure and then the checksum, and fill the Record last. The Intel reader carries a base
 * address from line to line, so lines must reach it in file order; the Motorola reader keeps
 * nothing. The writers cut a range with record_length and format each piece through put_ihex or
 * put_srec. SaveStream drives one writer a record at a time, its stage deciding what the next call
 * appends.
 */
#include "sim/records.h"

#include <algorithm>
#include <cassert>

namespace sim {
namespace {

constexpr char upper_digits[] = "0123456789ABCDEF";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Pairs of hex digits to bytes; false on an odd count or a character that is not a hex digit.
bool decode_hex(std::string_view digits, std::vector<std::uint8_t>& bytes) {
    // An even count keeps digits[i + 1] in range in the loop.
    if (digits.size() % 2 != 0) return false;
    bytes.clear();
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = digit_value(digits[i]);
        const int low = digit_value(digits[i + 1]);
        // `bytes` then holds the pairs decoded so far; the readers drop it together with the line.
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Low eight bits of the sum, checksum byte included: a good Intel record gives 0 (00 00 00 01 FF
// adds up to 0x100), a good Motorola record 0xFF.
unsigned byte_sum(const std::vector<std::uint8_t>& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum & 0xFFu;
}

// The caller guarantees n readable bytes; with n above 4 the leading ones would be shifted out.
std::uint32_t big_endian(const std::uint8_t* p, int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | p[i];
    return value;
}

void put_byte(std::uint8_t b, std::string& out) {
    out += upper_digits[b >> 4];
    out += upper_digits[b & 0xF];
}

// Bytes of a range that fit in one record: at most 16, up to the next 16-byte boundary.
std::size_t record_length(std::uint32_t address, std::size_t remaining) {
    // Never 0 while bytes remain, so the writers' loops always advance. Address 0x100A with 40
    // bytes left gives 6; the next piece starts at 0x1010 and gets 16.
    return std::min<std::size_t>(remaining, 16 - (address & 0xFu));
}

// `data` may be null when n is 0, as for the end record. The count field is one byte, hence the
// limit on n.
void put_ihex(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t n,
              std::string& out) {
    assert(n <= 0xFF);
    // The offset enters the sum as its two separate bytes, just as it is printed.
    unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFFu) + type;
    out += ':';
    put_byte(static_cast<std::uint8_t>(n), out);
    put_byte(static_cast<std::uint8_t>(offset >> 8), out);
    put_byte(static_cast<std::uint8_t>(offset), out);
    put_byte(type, out);
    for (std::size_t i = 0; i < n; ++i) {
        put_byte(data[i], out);
        sum += data[i];
    }
    // Two's complement, so that the whole record sums to 0. The end record has sum 1 and gets FF;
    // a sum of 0 gives 0x100, which the cast turns into 00.
    put_byte(static_cast<std::uint8_t>(0x100u - (sum & 0xFFu)), out);
    out += "\r\n";
}

void put_srec(char type, std::uint32_t address, int address_bytes, const std::uint8_t* data, std::size_t n,
              std::string& out) {
    // The count covers address, data and checksum but not itself: 2 address bytes and 4 data bytes
    // give 7.
    const std::size_t count = static_cast<std::size_t>(address_bytes) + n + 1;
    assert(count <= 0xFF);
    unsigned sum = static_cast<unsigned>(count);
    out += 'S';
    out += type;
    put_byte(static_cast<std::uint8_t>(count), out);
    // Most significant byte first: 3 address bytes take the shifts 16, 8 and 0.
    for (int shift = 8 * (address_bytes - 1); shift >= 0; shift -= 8) {
        const auto b = static_cast<std::uint8_t>(address >> shift);
        put_byte(b, out);
        sum += b;
    }
    for (std::size_t i = 0; i < n; ++i) {
        put_byte(data[i], out);
        sum += data[i];
    }
    // Ones' complement, so that the record sums to FF. An S9 with address 0000 has count 3 and sum
    // 3, which gives FC.
    put_byte(static_cast<std::uint8_t>(~sum), out);
    out += "\r\n";
}

// The byte of the two hex digits at `pos`, or -1.
int byte_at(std::string_view s, std::size_t pos) {
    if (pos + 2 > s.size()) return -1;
    const int high = digit_value(s[pos]);
    const int low = digit_value(s[pos + 1]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

}  // namespace

// Compares lengths and decodes no digits but the count. ":00000001FF" has count 0 and the 11
// characters that 1 + 2 * 5 asks for; "S9030000FC" has count 3 and 2 + 2 * 4 = 10.
bool whole_record(RecordFormat format, std::string_view line) {
    line = trim(line);
    if (format == RecordFormat::intel) {
        // ':', count, offset (2), type, data, checksum
        const int count = line.starts_with(':') ? byte_at(line, 1) : -1;
        return count >= 0 && line.size() == 1 + 2 * (std::size_t(count) + 5);
    }
    // 'S', type, count, then count bytes: address, data, checksum
    const int count = line.starts_with('S') || line.starts_with('s') ? byte_at(line, 2) : -1;
    return count >= 0 && line.size() == 2 + 2 * (std::size_t(count) + 1);
}

RecordStatus IhexReader::read(std::string_view line, Record& out) {
    // Cleared before any check, so that a refused line cannot leave the data of the line before it
    // in `out`.
    out = Record{};
    line = trim(line);
    if (line.empty()) return RecordStatus::ok;  // a blank line carries nothing
    if (line.front() != ':') return RecordStatus::not_a_record;

    std::vector<std::uint8_t> bytes;
    if (!decode_hex(line.substr(1), bytes)) return RecordStatus::not_a_record;
    // count, offset (2), type, data, checksum
    if (bytes.size() < 5 || bytes[0] != bytes.size() - 5) return RecordStatus::not_a_record;
    // The length check above guarantees at least five bytes, so the type and the offset are there
    // to read.
    const std::uint8_t type = bytes[3];
    if (type > 5) return RecordStatus::not_a_record;
    // The cases below read bytes[4] and bytes[5] as the new base, so exactly two data bytes are
    // required.
    if ((type == 2 || type == 4) && bytes[0] != 2) return RecordStatus::not_a_record;
    // Tested after the structure, so bad_checksum means a well-formed record, and before the
    // switch, so a corrupt record cannot change the base.
    if (byte_sum(bytes) != 0) return RecordStatus::bad_checksum;

    const std::uint32_t value = big_endian(&bytes[1], 2);
    switch (type) {
        case 0: {
            out.kind = Record::Kind::data;
            out.data.assign(bytes.begin() + 4, bytes.end() - 1);
            out.address = base_ + value;
            // Under a segment base the offset wraps within the 64 KiB segment.
            if (segment_ && value + out.data.size() > 0x10000) {
                // With base 0x10000, offset 0xFFFE and 4 bytes, the first 2 go to 0x1FFFE and
                // 0x1FFFF, and data[2] starts again at 0x10000.
                out.wrap_index = 0x10000 - value;
                out.wrap_address = base_;
            }
            break;
        }
        // The base outlives the end record, which is why a new load needs reset or a new reader.
        case 1:
            out.kind = Record::Kind::end;
            break;
        case 2:
            // Segment 0x1234 gives base 0x12340. `out` stays of kind ignore; the base shows in the
            // addresses of later data records.
            base_ = big_endian(&bytes[4], 2) << 4;
            segment_ = true;
            break;
        case 4:
            base_ = big_endian(&bytes[4], 2) << 16;
            // Under a linear base, data running past offset FFFF simply continues into the next 64
            // KiB.
            segment_ = false;
            break;
        default:  // 03 and 05: start addresses, which mean nothing to buffer RAM
            break;
    }
    return RecordStatus::ok;
}

RecordStatus SrecReader::read(std::string_view line, Record& out) {
    out = Record{};
    line = trim(line);
    if (line.empty()) return RecordStatus::ok;  // a blank line carries nothing
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' || line[1] > '9')
        return RecordStatus::not_a_record;
    const int type = line[1] - '0';
    // Address width of each type; S4 is reserved and has none.
    constexpr int address_bytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int width = address_bytes[type];
    if (width == 0) return RecordStatus::not_a_record;

    std::vector<std::uint8_t> bytes;
    if (!decode_hex(line.substr(2), bytes)) return RecordStatus::not_a_record;
    // count, address, data, checksum; the count covers everything after itself
    if (bytes.empty() || bytes[0] != bytes.size() - 1 || bytes[0] < width + 1)
        return RecordStatus::not_a_record;
    // By now the count is known to leave room for the full address and the checksum, so the slices
    // below stay inside `bytes`.
    if (byte_sum(bytes) != 0xFF) return RecordStatus::bad_checksum;

    if (type >= 1 && type <= 3) {
        out.kind = Record::Kind::data;
        out.address = big_endian(&bytes[1], width);
        out.data.assign(bytes.begin() + 1 + width, bytes.end() - 1);
    } else if (type >= 7) {
        out.kind = Record::Kind::end;
    }
    return RecordStatus::ok;  // S0 header, S5 and S6 counts: nothing to store
}

// upper_ starts at 0 like the base of a fresh reader, so low addresses need no type 04 record. It
// persists between calls, which lets SaveStream pass one piece at a time. For 16 bytes at 0xFFF8
// this writes 8 bytes at FFF8, a type 04 record with 0001, then 8 bytes at 0000.
void IhexWriter::data(std::uint32_t address, const std::uint8_t* bytes, std::size_t n, std::string& out) {
    while (n > 0) {
        const std::size_t length = record_length(address, n);
        const std::uint32_t upper = address >> 16;
        if (upper != upper_) {
            const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8),
                                           static_cast<std::uint8_t>(upper)};
            put_ihex(4, 0, value, 2, out);
            upper_ = upper;
        }
        // The cast drops only the upper bits that the type 04 record supplies. A piece ends at a
        // 16-byte boundary at the latest, so it cannot straddle 64 KiB.
        put_ihex(0, static_cast<std::uint16_t>(address), bytes, length, out);
        address += static_cast<std::uint32_t>(length);
        bytes += length;
        n -= length;
    }
}

void IhexWriter::end(std::string& out) {
    put_ihex(1, 0, nullptr, 0, out);
}

// One width for the whole save keeps the data records and the end record matched: 0xFFFF still
// takes 2 bytes, 0x10000 takes 3.
SrecWriter::SrecWriter(std::uint32_t highest_address)
    : address_bytes_(highest_address <= 0xFFFFu     ? 2
                     : highest_address <= 0xFFFFFFu ? 3
                                                    : 4) {}

void SrecWriter::header(std::string& out) {
    constexpr std::uint8_t text[] = {'M', 'X', '4', '0'};
    put_srec('0', 0, 2, text, sizeof text, out);
}

void SrecWriter::data(std::uint32_t address, const std::uint8_t* bytes, std::size_t n, std::string& out) {
    const char type = static_cast<char>('0' + address_bytes_ - 1);  // S1, S2, S3
    while (n > 0) {
        const std::size_t length = record_length(address, n);
        put_srec(type, address, address_bytes_, bytes, length, out);
        address += static_cast<std::uint32_t>(length);
        bytes += length;
        n -= length;
    }
}

void SrecWriter::end(std::string& out) {
    const char type = static_cast<char>('0' + 11 - address_bytes_);  // S9, S8, S7
    put_srec(type, 0, address_bytes_, nullptr, 0, out);
}

// Subtracts instead of adding, so nothing can overflow. From 0xFFFFFFF0, 16 bytes fit (15 <= 15)
// and 17 do not.
bool SaveStream::fits(std::uint32_t first_address, std::size_t count) {
    return count >= 1 && count - 1 <= std::size_t{0xFFFFFFFFu - first_address};
}

// The Motorola width comes from the address of the last byte; the test for 0 keeps count - 1 from
// wrapping around.
SaveStream::SaveStream(RecordFormat format, std::uint32_t first_address, std::size_t count)
    : format_(format),
      first_(first_address),
      count_(count),
      stage_(format == RecordFormat::motorola ? Stage::header : Stage::data),
      srec_(first_address + static_cast<std::uint32_t>(count == 0 ? 0 : count - 1)) {}

bool SaveStream::next(std::span<const std::uint8_t> bytes, std::string& line) {
    switch (stage_) {
        case Stage::header:
            srec_.header(line);
            stage_ = Stage::data;
            return true;
        case Stage::data:
            // Too few bytes would be a fault of the caller: stop without an end record, so that the
            // receiver sees an incomplete save instead of a short one that looks whole.
            if (bytes.size() < count_) {
                stage_ = Stage::done;
                return false;
            }
            if (done_ < count_) {
                const std::uint32_t address = first_ + static_cast<std::uint32_t>(done_);
                // The same cut as the writer makes, so its loop runs once and each call yields one
                // data record.
                const std::size_t length = record_length(address, count_ - done_);
                if (format_ == RecordFormat::intel)
                    ihex_.data(address, bytes.data() + done_, length, line);
                else
                    srec_.data(address, bytes.data() + done_, length, line);
                done_ += length;
                return true;
            }
            // Reached on the call after the last data byte went out; the end record takes a call
            // of its own.
            if (format_ == RecordFormat::intel)
                ihex_.end(line);
            else
                srec_.end(line);
            stage_ = Stage::done;
            return true;
        case Stage::done:
            break;
    }
    return false;
}

}  // namespace sim
