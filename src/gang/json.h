// JSON as the events and the report write it: strings escaped (", \, control characters; bytes that
// are not UTF-8 become U+FFFD, so every line is valid JSON whatever a file name holds), times in UTC,
// ISO 8601 to the millisecond ("2024-05-01T09:30:00.125Z").
//
// An event is one line, one object: "v" (the events' version, 1), "t" (when) and "event" (what) first,
// then its own members in the order they were added.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace gang {

using WallTime = std::chrono::system_clock::time_point;

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);
// `time` as "YYYY-MM-DDTHH:MM:SS.mmmZ" (no quotes).
std::string iso_time(WallTime time);

// Members of a JSON object, written in the order added.
class JsonObject {
  public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, std::int64_t value);
    JsonObject& decimal(std::string_view key, double value);  // three decimals
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    JsonObject& raw(std::string_view key, std::string_view json);  // a value already in JSON
    std::string str() const { return "{" + members_ + "}"; }

  private:
    JsonObject& member(std::string_view key, std::string_view json);
    std::string members_;
};

// A JSON array of values already in JSON.
class JsonArray {
  public:
    JsonArray& add(std::string_view json);
    std::string str() const { return "[" + items_ + "]"; }

  private:
    std::string items_;
};

// An event line: {"v": 1, "t": ..., "event": NAME, ...members} and "\n".
std::string event_line(std::string_view name, WallTime time, const JsonObject& members);

}  // namespace gang
