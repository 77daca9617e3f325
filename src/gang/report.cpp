// The report in CSV and JSON (the contract is in report.h).
#include "gang/report.h"

#include <cstdio>

#include "gang/serial_state.h"

namespace gang {

namespace {

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*lX", digits, static_cast<unsigned long>(value));
    return text;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string decimal(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string sums_text(const ReportRow& row) {
    std::string text;
    for (const CommandSum& sum : row.sums)
        text += (text.empty() ? "" : "; ") + sum.command + "=" + hex(sum.sum, 4);
    return text;
}

std::string files_text(const ReportRow& row) {
    std::string text;
    for (const LoadedFile& file : row.files)
        text += (text.empty() ? "" : "; ") + file.name + "=" + hex(file.crc32, 8) + "/" +
                std::to_string(file.size);
    return text;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string report_csv(const std::vector<ReportRow>& rows) {
    std::string out =
        "label,setting,round,serial,serial_written,result,failed_command,result_code,result_text,"
        "checksums,file_crc32,start,duration_s\r\n";
    for (const ReportRow& row : rows) {
        const std::string fields[] = {
            row.label,
            row.setting,
            std::to_string(row.round),
            row.serial ? std::to_string(*row.serial) : "",
            row.serial ? (row.serial_written ? "yes" : "no") : "",
            result_word(row.result),
            row.failed_command,
            row.result_code ? hex(*row.result_code, 4) : "",
            row.result_text,
            sums_text(row),
            files_text(row),
            iso_time(row.start),
            decimal(row.duration_s),
        };
        std::string line;
        for (const std::string& field : fields) {
            if (!line.empty()) line += ',';
            line += csv_field(field);
        }
        out += line + "\r\n";
    }
    return out;
}

std::string report_json(const std::vector<ReportRow>& rows) {
    JsonArray items;
    for (const ReportRow& row : rows) {
        JsonArray sums;
        for (const CommandSum& sum : row.sums)
            sums.add(JsonObject().text("command", sum.command).text("sum", hex(sum.sum, 4)).str());
        JsonArray files;
        for (const LoadedFile& file : row.files)
            files.add(JsonObject()
                          .text("file", file.name)
                          .text("crc32", hex(file.crc32, 8))
                          .number("size", static_cast<std::int64_t>(file.size))
                          .str());
        JsonObject item;
        item.text("label", row.label).text("setting", row.setting).number("round", row.round);
        if (row.serial) {
            item.number("serial", static_cast<std::int64_t>(*row.serial))
                .boolean("serial_written", row.serial_written);
        } else {
            item.null("serial").null("serial_written");
        }
        item.text("result", result_word(row.result));
        if (row.failed_command.empty()) {
            item.null("failed_command");
        } else {
            item.text("failed_command", row.failed_command);
        }
        if (row.result_code) {
            item.text("result_code", hex(*row.result_code, 4)).text("result_text", row.result_text);
        } else {
            item.null("result_code").null("result_text");
        }
        item.raw("checksums", sums.str()).raw("file_crc32", files.str());
        item.text("start", iso_time(row.start)).decimal("duration_s", row.duration_s);
        items.add(item.str());
    }
    return JsonObject().number("v", 1).raw("rows", items.str()).str() + "\n";
}

bool write_report(const std::string& path, const std::vector<ReportRow>& rows, std::string* error) {
    return write_file_durably(path, ends_with(path, ".json") ? report_json(rows) : report_csv(rows), error);
}

}  // namespace gang
