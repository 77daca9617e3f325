// The fields of one reply line from the unit.
//
// Replies are split the way strtok splits: separators at the start are skipped, a run of separators
// counts as one (so an empty field is never seen: the next one takes its place), and "the rest of the
// line" is everything after the last separator consumed. A field that a reply lacks is nullptr, and
// the callers then leave its variable as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "mx40c/strcmdc.h"

class ReplyFields {
  public:
    // Cuts up `text` in place, as strtok does.
    explicit ReplyFields(char* text) : rest_(text) {}

    // The next field up to one of `separators`, or nullptr when none is left.
    const char* next(const char* separators) {
        rest_ += std::strspn(rest_, separators);
        if (*rest_ == '\0') return nullptr;
        char* field = rest_;
        rest_ += std::strcspn(rest_, separators);
        if (*rest_ != '\0') *rest_++ = '\0';
        return field;
    }

    // Everything after the last separator consumed, or nullptr when nothing is left.
    const char* rest() {
        if (*rest_ == '\0') return nullptr;
        const char* field = rest_;
        rest_ += std::strlen(rest_);
        return field;
    }

  private:
    char* rest_;
};

// Whether a status line is one: its status field (the text up to ':' or its end) is two hexadecimal
// digits, as the unit sends every status. Anything else (the request echoed back, noise, the rest of
// another controller's save) is no reply, whatever the conversion of its first two characters would
// make of it.
inline bool has_status_field(const char* text) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    return hex(text[0]) && hex(text[1]) && (text[2] == '\0' || text[2] == ':');
}

// The status of a status reply: the first field up to ':', its first two characters read as
// hexadecimal (a reply with no field at all reads as 00).
inline std::uint8_t take_status(ReplyFields& fields) {
    const char* status = fields.next(":");
    return status != nullptr ? str2bytedata(status, 2) : 0;
}
