// Intel HEX and Motorola S records, read and written. The first input byte picks what the rest is:
//   even: the lines of a load (cut at LF), read as Intel HEX (with its extended address carried from
//         line to line) and as Motorola S records;
//   odd:  a save: four bytes of record address (big-endian), then the bytes to save.
//
// Properties: a line a reader takes (ok or a bad checksum) is whole by whole_record; a record that
// came in is written out again by our writers and read back to the same bytes at the same
// addresses; a save's lines are all whole, all read back ok, and give back exactly the bytes saved,
// at their addresses, followed by the end record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "sim/records.h"

namespace {

using fuzz::require;
using sim::Record;
using sim::RecordFormat;
using sim::RecordStatus;
// Every byte stored, in order, with its address.
using Image = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
        text.remove_prefix(lines.back().size());
    }
    return lines;
}

void append_image(const Record& record, Image& image) {
    for (std::size_t i = 0; i < record.data.size(); ++i)
        image.emplace_back(record.address_of(i), record.data[i]);
}

// What a fresh reader makes of a text that should be all good records; `ended` says whether the end
// record came, last.
Image read_back(RecordFormat format, const std::string& text, bool* ended) {
    sim::IhexReader ihex;
    sim::SrecReader srec;
    Image image;
    *ended = false;
    for (std::string_view line : lines_of(text)) {
        require(!*ended, "nothing follows the end record");
        require(sim::whole_record(format, line), "a written record is whole");
        Record record;
        const RecordStatus status =
            format == RecordFormat::intel ? ihex.read(line, record) : srec.read(line, record);
        require(status == RecordStatus::ok, "a written record reads back ok");
        append_image(record, image);
        *ended = record.kind == Record::Kind::end;
    }
    return image;
}

// Runs of consecutive addresses: what one writer call may take.
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs_of(const Image& image) {
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs;
    for (const auto& [address, byte] : image) {
        if (runs.empty() || address == 0 || runs.back().first + runs.back().second.size() != address)
            runs.emplace_back(address, std::vector<std::uint8_t>{});
        runs.back().second.push_back(byte);
    }
    return runs;
}

// The bytes of a record, written by both writers and read back.
void require_round_trip(const Record& record) {
    Image image;
    append_image(record, image);
    if (image.empty()) return;
    const auto runs = runs_of(image);
    std::uint32_t highest = 0;
    for (const auto& [address, bytes] : runs)
        highest = std::max(highest, address + static_cast<std::uint32_t>(bytes.size() - 1));

    std::string intel;
    sim::IhexWriter ihex;
    for (const auto& [address, bytes] : runs) ihex.data(address, bytes.data(), bytes.size(), intel);
    ihex.end(intel);
    std::string motorola;
    sim::SrecWriter srec(highest);
    srec.header(motorola);
    for (const auto& [address, bytes] : runs) srec.data(address, bytes.data(), bytes.size(), motorola);
    srec.end(motorola);

    bool ended = false;
    require(read_back(RecordFormat::intel, intel, &ended) == image && ended,
            "Intel HEX gives back its bytes");
    require(read_back(RecordFormat::motorola, motorola, &ended) == image && ended,
            "S records give back their bytes");
}

void read_load(std::string_view text) {
    sim::IhexReader ihex;
    sim::SrecReader srec;
    for (std::string_view line : lines_of(text)) {
        for (RecordFormat format : {RecordFormat::intel, RecordFormat::motorola}) {
            Record record;
            const RecordStatus status =
                format == RecordFormat::intel ? ihex.read(line, record) : srec.read(line, record);
            if (status == RecordStatus::not_a_record) {
                require(record.kind == Record::Kind::ignore && record.data.empty(),
                        "a refused line stores nothing");
                continue;
            }
            if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) continue;  // a blank line
            require(sim::whole_record(format, line), "a line a reader takes is whole");
            if (status == RecordStatus::ok) require_round_trip(record);
        }
    }
}

void save(std::uint32_t first, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !sim::SaveStream::fits(first, bytes.size())) return;
    Image expected;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        expected.emplace_back(first + static_cast<std::uint32_t>(i), bytes[i]);
    for (RecordFormat format : {RecordFormat::intel, RecordFormat::motorola}) {
        sim::SaveStream stream(format, first, bytes.size());
        std::string text;
        std::string line;
        while (stream.next(bytes, line)) {
            text += line;
            line.clear();
        }
        bool ended = false;
        require(read_back(format, text, &ended) == expected && ended,
                "a save gives back its bytes, then ends");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        read_load(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } else if (size >= 5) {
        const std::uint32_t first = std::uint32_t{data[1]} << 24 | std::uint32_t{data[2]} << 16 |
                                    std::uint32_t{data[3]} << 8 | data[4];
        save(first, std::span<const std::uint8_t>(data + 5, size - 5));
    }
    return 0;
}
