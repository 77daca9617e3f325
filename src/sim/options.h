// The simulator's options: the text after "sim:" and mx40sim's long options.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Faults {
    bool mute = false;                           // never answers anything
    std::map<std::string, std::uint8_t> status;  // request word -> status answered instead
    std::optional<std::uint64_t> stop_after;     // bytes after which SB, SH and SS streams stop
    bool ignore_rts = false;                     // keeps sending while RTS is off
    bool cts_off = false;                        // holds CTS off for good
    std::uint32_t late_ms = 0;                   // every reply line this late
    std::uint32_t late_escape_ms = 0;            // the 34 that answers an ESC this late
    bool prompt_final = false;                   // final status of an upload without settling
    bool ignore_idle_esc = false;                // no answer to an ESC while waiting for a request
};

// The largest optime factor: a 27C040 then takes about 7 hours to write.
inline constexpr double max_optime = 1000;

struct Options {
    std::string state_dir;  // empty: memory only
    bool pace = false;
    double optime = 1.0;                 // 0 to max_optime
    std::optional<std::uint8_t> device;  // selected at start
    Faults faults;
};

// Parses a comma-separated list ("state=DIR,pace,fault=mute"); an empty text is no options. On a
// bad option returns false and puts a text that names it in *error.
bool parse_options(std::string_view text, Options& options, std::string* error);
// One option of the list ("optime=0.5").
bool parse_option(std::string_view option, Options& options, std::string* error);

}  // namespace sim
