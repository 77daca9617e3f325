// Units' ends, result texts and the exit status (the contract is in outcome.h). The texts come from
// the controllers' own table (mx40c/results.h).
#include "gang/outcome.h"

#include <algorithm>
#include <cstdio>

#include "mx40c/results.h"

namespace gang {

namespace {

std::string without_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

int exit_of(UnitResult result) {
    switch (result) {
        case UnitResult::passed:
            return 0;
        case UnitResult::failed:
            return 1;
        case UnitResult::unreachable:
            return 2;
        case UnitResult::busy:
            return 3;
        case UnitResult::cancelled:
            return 4;
    }
    return 1;
}

}  // namespace

const char* result_word(UnitResult result) {
    switch (result) {
        case UnitResult::passed:
            return "passed";
        case UnitResult::failed:
            return "failed";
        case UnitResult::unreachable:
            return "unreachable";
        case UnitResult::busy:
            return "busy";
        case UnitResult::cancelled:
            return "cancelled";
    }
    return "failed";
}

UnitResult result_of_code(std::uint16_t code) {
    const std::uint16_t high = code & 0xFF00;
    if (high == result::send_failure || high == result::reply_failure) return UnitResult::unreachable;
    return UnitResult::failed;
}

bool code_succeeded(std::uint16_t code) {
    return code == result::ok || code == result::quiet_end;
}

std::string code_text(std::uint16_t code) {
    if (code == result::quiet_end) return "OK";
    const std::uint16_t high = code & 0xFF00;
    if (high == result::refusal) {
        char text[40];
        std::snprintf(text, sizeof text, result::refusal_format, static_cast<unsigned>(code & 0xFF));
        return text;
    }
    if (high != 0) {
        for (const result::ClassText& entry : result::class_texts)
            if (entry.code == high) return without_ends(entry.english);
        return result::code_not_found.english;
    }
    for (const result::StatusText& entry : result::status_texts)
        if (entry.code == code) return without_ends(entry.text);
    char text[40];
    std::snprintf(text, sizeof text, "status %02X without a text", static_cast<unsigned>(code));
    return text;
}

int exit_status(const std::vector<UnitResult>& results) {
    int status = 0;
    for (UnitResult result : results) status = std::max(status, exit_of(result));
    return status;
}

}  // namespace gang
