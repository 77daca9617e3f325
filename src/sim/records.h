// Intel HEX and Motorola S records as the unit reads them during a load (LH, LS) and writes them
// during a save (SH, SS).
//
// Reading is liberal: hex digits of either case, blanks, tabs, CR and LF around a record, every
// Intel record type 00 to 05 and every Motorola type except the reserved S4. Writing is
// conservative: upper-case digits, at most 16 data bytes a record, never across a 16-byte boundary
// of the record address, each line ending CR LF. Whatever the writers produce the readers take back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class RecordFormat { intel, motorola };

// True when `line`, blanks and line ends around it aside, is as long as its count field says: a
// line that came without its line end is then whole and can be read. Every line a reader takes
// (ok or bad_checksum) is whole; a whole line may still be refused as not_a_record.
bool whole_record(RecordFormat format, std::string_view line);

// What a reader makes of one line. The unit answers both failures with status 30.
enum class RecordStatus {
    ok,
    bad_checksum,  // well formed, but the checksum does not match
    not_a_record,  // no record start, a bad digit, an odd digit count, a count that does not match the
                   // length, an unknown or reserved type, an extended address record of the wrong size
};

struct Record {
    // data: bytes to store. end: the end-of-file record (Intel 01, Motorola S7, S8, S9).
    // ignore: nothing to store (a blank line, S0 header, S5/S6 count, start address records, and
    // extended address records, which the reader has already applied to the records after them).
    enum class Kind { data, end, ignore };
    static constexpr std::size_t no_wrap = std::numeric_limits<std::size_t>::max();

    Kind kind = Kind::ignore;
    std::uint32_t address = 0;  // full address of data[0], extended address applied
    std::vector<std::uint8_t> data;
    // An Intel record under an extended segment address (type 02) whose data runs past offset FFFF
    // goes on at offset 0 of the same segment: data[wrap_index] and the bytes after it start again
    // at wrap_address. Every other record is contiguous (wrap_index stays no_wrap).
    std::size_t wrap_index = no_wrap;
    std::uint32_t wrap_address = 0;

    // The full address of data[i]; 32-bit arithmetic, so an address past FFFFFFFF wraps to 0.
    std::uint32_t address_of(std::size_t i) const {
        return i < wrap_index ? address + static_cast<std::uint32_t>(i)
                              : wrap_address + static_cast<std::uint32_t>(i - wrap_index);
    }
};

// Reads Intel HEX lines one at a time. Keeps the extended address (types 02 and 04) from line to
// line; use a new reader (or reset) for every load.
class IhexReader {
  public:
    // `line` may carry its CR and/or LF. On a failure `out` is left with kind ignore.
    RecordStatus read(std::string_view line, Record& out);
    void reset() { *this = IhexReader{}; }

  private:
    std::uint32_t base_ = 0;  // segment << 4 (type 02) or upper 16 bits << 16 (type 04)
    bool segment_ = false;    // the base came from a type 02 record: offsets wrap within 64 KiB
};

// Reads Motorola S lines one at a time; S1, S2 and S3 carry their own address widths.
class SrecReader {
  public:
    RecordStatus read(std::string_view line, Record& out);
};

// Appends the Intel HEX records of a range to `out`: records of at most 16 bytes that never cross a
// 16-byte boundary, a type 04 record before the first data record whose upper 16 address bits are
// not 0 and again whenever they change. `address` + n - 1 must not pass FFFFFFFF.
class IhexWriter {
  public:
    void data(std::uint32_t address, const std::uint8_t* bytes, std::size_t n, std::string& out);
    void end(std::string& out);  // ":00000001FF" CR LF

  private:
    std::uint32_t upper_ = 0;  // upper 16 address bits the reader is known to hold
};

// Appends Motorola S records: S1 when `highest_address` (the highest record address of the whole
// save) fits 16 bits, S2 when it fits 24, S3 beyond; the matching S9, S8 or S7 with address 0 at the
// end. Data records split as for IhexWriter.
class SrecWriter {
  public:
    explicit SrecWriter(std::uint32_t highest_address);
    void header(std::string& out);  // S0 with address 0000 and the text "MX40"
    void data(std::uint32_t address, const std::uint8_t* bytes, std::size_t n, std::string& out);
    void end(std::string& out);

  private:
    int address_bytes_;  // 2, 3 or 4
};

// A save (SH, SS) produced one record at a time, so that the unit can send record by record and stop
// after any of them (ESC, a fault): for Motorola the S0 header first; the data records (Intel with
// its type 04 records among them); the end record.
class SaveStream {
  public:
    // The save covers `count` bytes (at least 1) whose first byte has record address
    // `first_address` (buffer address + offset). Check fits() first.
    SaveStream(RecordFormat format, std::uint32_t first_address, std::size_t count);

    // True when record addresses first_address .. first_address + count - 1 stay within 32 bits.
    static bool fits(std::uint32_t first_address, std::size_t count);

    // Appends the next record (CR LF included) to `line` and returns true; returns false, appending
    // nothing, once the end record has been given. An Intel type 04 record comes in the same call as
    // the data record it precedes. `bytes` are the `count` bytes of the save range, the same span on
    // every call; a shorter span ends the stream at once, without an end record.
    bool next(std::span<const std::uint8_t> bytes, std::string& line);

  private:
    enum class Stage { header, data, done };
    RecordFormat format_;
    std::uint32_t first_;
    std::size_t count_;
    std::size_t done_ = 0;  // bytes already written as records
    Stage stage_;
    IhexWriter ihex_;
    SrecWriter srec_;
};

}  // namespace sim
