#include "mx40c/reply_read.h"

#include <cstdio>
#include <cstring>

#include "host/clock.h"
#include "host/console.h"
#include "host/keyboard.h"
#include "mx40c/build.h"
#include "mx40c/reply_fields.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"

namespace {

// The request as it went, without its line end.
std::string request_text(const char* request) {
    return std::string(request, std::strcspn(request, "\r\n"));
}

// The request as the cause line names it: ESC by name.
std::string request_name(const char* request) {
    const std::string text = request_text(request);
    return text == "\x1b" ? "ESC" : text;
}

}  // namespace

unsigned stream_byte(unsigned polled_ms) {
    if (Build->dump_read == DumpRead::driver_wait) return rs_rbyte();
    unsigned byte = rs_getc();
    if (!serial_result::failed(byte)) return byte;
    // The receive buffer is looked at once more after the time is up, and a time that ran out
    // while the program was stopped gets its catch-up (host::Deadline): a save stopped and resumed
    // goes on with the bytes that came meanwhile.
    host::Deadline deadline(polled_ms);
    for (unsigned left; (left = deadline.left()) > 0 && !rs_gone();) {
        host::wait_ms(left, host::line_input_wakeup(), [] { return rs_len() > 0 || rs_gone(); });
        byte = rs_getc();
        if (!serial_result::failed(byte)) return byte;
    }
    // A line that has gone: the driver's own read fails at once and says why.
    if (rs_gone()) return rs_rbyte();
    return byte;
}

bool status_line_ok(const char* reply, const char* request) {
    if (has_status_field(reply)) return true;
    host::err_write(no_status_cause(reply, request) + "\n");
    return false;
}

std::string no_status_cause(const char* reply, const char* request) {
    if (request != nullptr && reply[0] != '\0' && request_text(request) == reply)
        return "The reply to " + request_name(request) +
               " is the request itself: the line echoes (a loopback plug, or a relay with echo on).";
    const std::string whose = request != nullptr ? "The reply to " + request_name(request) : "The reply";
    return whose + ", " + quoted(reply) +
           ", is no status of two hexadecimal digits: another device or program answers on the line, "
           "or the rate is not the unit's.";
}

std::string quoted(std::string_view text) {
    std::string shown = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned{c});
            shown += hex;
        }
    }
    return shown + "\"";
}
