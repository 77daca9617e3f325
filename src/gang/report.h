// The run's report: one row per unit and round, written whole or not at all (a temporary file
// renamed over the name), as CSV or JSON.
//
// CSV (RFC 4180): a header line, then one line per row, fields with a comma, a quote, a CR or a LF
// quoted with quotes doubled, lines ended CR LF. Columns: label, setting, round, serial,
// serial_written, result, failed_command, result_code, result_text, checksums, file_crc32, start,
// duration_s. Lists go into one field, their items separated by "; ": a checksum as
// "COMMAND=SUM" (four hexadecimal digits), a file as "NAME=CRC32/SIZE" (eight hexadecimal digits,
// size in bytes). An absent value is an empty field.
//
// JSON: {"v": 1, "rows": [...]}, each row an object of the same members with lists as arrays
// ({"command", "sum"}, {"file", "crc32", "size"}) and absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gang/json.h"
#include "gang/outcome.h"

namespace gang {

struct CommandSum {
    std::string command;  // as typed
    std::uint16_t sum = 0;
};

struct LoadedFile {
    std::string name;  // as the job names it
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
};

struct ReportRow {
    std::string label;
    std::string setting;
    unsigned round = 1;
    std::optional<std::uint64_t> serial;
    bool serial_written = false;  // a W or P succeeded after the load of the patched image
    UnitResult result = UnitResult::passed;
    std::string failed_command;  // empty when none failed
    std::optional<std::uint16_t> result_code;
    std::string result_text;
    std::vector<CommandSum> sums;
    std::vector<LoadedFile> files;
    WallTime start{};
    double duration_s = 0;
};

std::string report_csv(const std::vector<ReportRow>& rows);
std::string report_json(const std::vector<ReportRow>& rows);

// Writes the report of `rows` to `path` in the form its name ends in (".json": JSON, anything
// else CSV), through a temporary file renamed over it. False with *error.
bool write_report(const std::string& path, const std::vector<ReportRow>& rows, std::string* error);

}  // namespace gang
