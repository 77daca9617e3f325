#include "sim/options.h"

#include "sim/catalogue.h"
#include "sim/numbers.h"

namespace sim {
namespace {

// Returns false so that a caller can report and refuse in one statement; with a null `error` the
// text is dropped.
bool bad(std::string_view option, const char* why, std::string* error) {
    if (error != nullptr) *error = "bad simulator option \"" + std::string(option) + "\": " + why;
    return false;
}

bool is_hex_pair(std::string_view s) {
    if (s.size() != 2) return false;
    std::uint8_t v = 0;
    return parse_number(s, v, 16);
}

bool parse_fault(std::string_view option, std::string_view fault, Faults& faults, std::string* error) {
    const std::size_t eq = fault.find('=');
    const std::string_view name = fault.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : fault.substr(eq + 1);
    const bool has_value = eq != std::string_view::npos;
    if (!has_value) {
        if (name == "mute") return faults.mute = true;
        if (name == "ignore-rts") return faults.ignore_rts = true;
        if (name == "cts-off") return faults.cts_off = true;
        if (name == "prompt-final") return faults.prompt_final = true;
        if (name == "ignore-idle-esc") return faults.ignore_idle_esc = true;
    } else if (name == "status") {
        // WW:SS, the request word in capitals and the status in hexadecimal
        const bool word = value.size() == 5 && value[0] >= 'A' && value[0] <= 'Z' && value[1] >= 'A' &&
                          value[1] <= 'Z' && value[2] == ':' && is_hex_pair(value.substr(3));
        if (!word)
            return bad(option, "expected status=WW:SS (a request word and a status in hexadecimal)", error);
        std::uint8_t status = 0;
        parse_number(value.substr(3), status, 16);
        faults.status[std::string(value.substr(0, 2))] = status;
        return true;
    } else if (name == "stop-after") {
        std::uint64_t n = 0;
        if (!parse_number(value, n, 10))
            return bad(option, "expected stop-after=N (a decimal byte count)", error);
        faults.stop_after = n;
        return true;
    } else if (name == "late") {
        std::uint32_t ms = 0;
        if (!parse_number(value, ms, 10))
            return bad(option, "expected late=MS (decimal milliseconds)", error);
        faults.late_ms = ms;
        return true;
    } else if (name == "late-esc") {
        std::uint32_t ms = 0;
        if (!parse_number(value, ms, 10))
            return bad(option, "expected late-esc=MS (decimal milliseconds)", error);
        faults.late_escape_ms = ms;
        return true;
    }
    if (error != nullptr) *error = "unknown simulator fault \"" + std::string(fault) + "\"";
    return false;
}

}  // namespace

bool parse_option(std::string_view option, Options& options, std::string* error) {
    const std::size_t eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const bool has_value = eq != std::string_view::npos;
    const std::string_view value = has_value ? option.substr(eq + 1) : std::string_view{};
    if (name == "pace" && !has_value) return options.pace = true;
    if (name == "state" && has_value) {
        if (value.empty()) return bad(option, "expected state=DIR (a directory)", error);
        options.state_dir = std::string(value);
        return true;
    }
    if (name == "optime" && has_value) {
        double f = 0;
        // parse_decimal takes no sign, so only the upper bound needs a test.
        if (!parse_decimal(value, f) || f > max_optime)
            return bad(option, "expected optime=F (a decimal factor from 0 to 1000)", error);
        options.optime = f;
        return true;
    }
    if (name == "device" && has_value) {
        std::uint8_t code = 0;
        // The length test refuses padded codes such as 007, which parse_number alone would read as
        // 7.
        if (value.size() > 2 || !parse_number(value, code, 16) || find_device(code) == nullptr)
            return bad(option, "expected device=CC (the hexadecimal code of a device the unit knows)", error);
        options.device = code;
        return true;
    }
    if (name == "fault" && has_value) return parse_fault(option, value, options.faults, error);
    if (error != nullptr) *error = "unknown simulator option \"" + std::string(option) + "\"";
    return false;
}

bool parse_options(std::string_view text, Options& options, std::string* error) {
    if (text.empty()) return true;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        // On the last item `comma` is npos, and substr cuts the huge count back to the end of the
        // text. Two commas in a row, or one at the end, give an empty item, which parse_option
        // refuses as unknown.
        const std::string_view option = text.substr(from, comma - from);
        if (!parse_option(option, options, error)) return false;
        if (comma == std::string_view::npos) return true;
        from = comma + 1;
    }
}

}  // namespace sim
