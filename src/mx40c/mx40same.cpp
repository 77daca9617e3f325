// The keys and the cancel exchanges (their contract is in mx40same.h). The answer to the cancel of a
// transfer is read line by line, each line against a quiet time and all of them against a time for
// the whole.
#include "mx40c/mx40same.h"

#include <algorithm>

#include "host/clock.h"
#include "host/keyboard.h"
#include "mx40c/reply_fields.h"
#include "mx40c/reply_read.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"

namespace {

constexpr unsigned other_key_pause_ms = 20;
constexpr int answer_limit = 20;

// The answer to the cancel of a transfer.
constexpr unsigned answer_quiet_ms = 1000;             // a line quiet this long has said what it will say
constexpr unsigned answer_most_ms = 4000;              // however much the unit still sends
constexpr int answer_tries = 10;                       // lines that are neither a record nor a status
constexpr std::size_t status_most = answer_limit - 2;  // characters of a status line before CR LF

enum class AnswerLine { record, status, other };

// Reads one line of the answer, each byte from `next_byte` (256 or more: none came; it sets its
// argument when the bytes before it are to be dropped): its first characters (as many as `text`
// holds) into `text`, the rest up to its LF taken and dropped, a CR before the LF dropped; `length`
// the length of the whole line. False when a byte did not come.
template <typename NextByte>
bool answer_line(char (&text)[answer_limit + 1], std::size_t* length, NextByte next_byte) {
    std::size_t n = 0;
    for (;;) {
        bool begin_again = false;
        const unsigned byte = next_byte(&begin_again);
        if (serial_result::failed(byte)) return false;
        if (begin_again) n = 0;
        if (byte == '\n') break;
        if (n < answer_limit) text[n] = static_cast<char>(byte);
        ++n;
    }
    if (n > 0 && n <= answer_limit && text[n - 1] == '\r') --n;
    text[std::min<std::size_t>(n, answer_limit)] = '\0';
    *length = n;
    return true;
}

// The next byte of a bounded answer: within the quiet time, and before `deadline`.
unsigned bounded_byte(std::uint64_t deadline) {
    const std::uint64_t now = host::now_ms();
    if (now >= deadline) return serial_result::no_byte;
    return stream_byte(static_cast<unsigned>(std::min<std::uint64_t>(answer_quiet_ms, deadline - now)));
}

// The next byte of a save's answer, waited for as the driver waits for a reply byte (rs_rbyte);
// `after_quiet` tells whether the line had been quiet for the quiet time before it came.
unsigned reply_byte(bool* after_quiet) {
    const std::uint64_t from = host::now_ms();
    const unsigned byte = rs_rbyte();
    *after_quiet = host::now_ms() - from >= answer_quiet_ms;
    return byte;
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

AnswerLine kind_of(const char* text, std::size_t length) {
    if (text[0] == ':' || text[0] == 'S') return AnswerLine::record;
    if (length >= 2 && length <= status_most && hex_digit(text[0]) && hex_digit(text[1]))
        return AnswerLine::status;
    return AnswerLine::other;
}

// A status the shell would show as a success cannot stand for a cancel the unit did not confirm.
std::uint16_t unconfirmed(std::uint8_t status) {
    return (status == 0 || status == result::quiet_end) ? result::refused(status) : status;
}

// Throws away everything received so far, as rs_throw does. True when the last byte thrown away was
// not a line end: what comes next is the rest of a line.
bool throw_received() {
    std::uint8_t bytes[256];
    bool inside_a_line = false;
    for (unsigned n; (n = rs_getn(bytes, sizeof bytes)) > 0;) inside_a_line = bytes[n - 1] != '\n';
    return inside_a_line;
}

}  // namespace

std::uint16_t get_keybuff() {
    if (!host::key_waiting()) return 0;
    const int key = host::key_read();
    return key < 0 ? 0 : static_cast<std::uint16_t>(key);
}

void init_keybuff() {
    host::keys_flush();
}

int user_break() {
    if (!host::key_waiting()) return 0;  // a stream's look after every byte: no further call
    const std::uint16_t key = get_keybuff();
    if (key == 0) return 0;
    if (key == escape_byte) return 1;
    host::delay_ms(other_key_pause_ms);
    init_keybuff();
    return 0;
}

int send_cancel() {
    return rs_sbyte(escape_byte);
}

std::uint16_t cancel_ck() {
    send_cancel();
    char reply[answer_limit];
    if (serial_result::failed(rs_inps(reply, answer_limit))) return result::reply_failure;
    if (!status_line_ok(reply, "\x1b")) return result::reply_failure;
    ReplyFields fields(reply);
    const std::uint8_t status = take_status(fields);
    return status == result::user_break ? result::user_break : result::refused(status);
}

std::uint16_t cancel_answer(bool rest_of_a_line) {
    const std::uint64_t deadline = host::now_ms() + answer_most_ms;
    bool got_status = false;
    std::uint8_t status = 0;
    char text[answer_limit + 1];
    std::size_t length = 0;
    bool acknowledged = false;
    for (int tries = 0; tries < answer_tries &&
                        answer_line(text, &length, [deadline](bool*) { return bounded_byte(deadline); });) {
        // The end of a record cut by the throwing away is data, unless it is the 34 itself: a unit
        // that drops the rest of the record it was sending answers at once.
        const bool rest = rest_of_a_line;
        rest_of_a_line = false;
        const AnswerLine kind = kind_of(text, length);
        if (kind == AnswerLine::record) continue;
        if (kind == AnswerLine::other) {
            if (!rest) ++tries;
            continue;
        }
        ReplyFields fields(text);
        const std::uint8_t said = take_status(fields);
        if (said == result::user_break) {
            acknowledged = true;
            break;
        }
        if (rest) continue;
        status = said;
        got_status = true;
    }
    rs_throw();
    if (acknowledged) return result::user_break;
    return got_status ? unconfirmed(status) : result::reply_failure;
}

std::uint16_t download_cancel_answer(bool rest_of_a_line, bool raw_bytes) {
    bool got_status = false;
    std::uint8_t status = 0;
    char text[answer_limit + 1];
    std::size_t length = 0;
    bool acknowledged = false;
    bool quiet_seen = false;  // the line has been quiet once: what was on its way has all come
    for (int tries = 0; tries < answer_tries;) {
        bool line_after_quiet = false;
        // A quiet moment inside a line ends what was on its way there: the unit's answer begins
        // after it, also where the stream stopped in the middle of a line.
        const bool got = answer_line(text, &length, [&](bool* begin_again) {
            bool after_quiet = false;
            const unsigned byte = reply_byte(&after_quiet);
            if (after_quiet) line_after_quiet = *begin_again = true;
            return byte;
        });
        if (!got) break;
        quiet_seen = quiet_seen || line_after_quiet;
        // The rest of a record cut by the throwing away, and raw bytes until the line has been
        // quiet, are what was on its way: data, unless it is the 34 itself.
        const bool on_its_way = (rest_of_a_line && !line_after_quiet) || (raw_bytes && !quiet_seen);
        rest_of_a_line = false;
        const AnswerLine kind = kind_of(text, length);
        if (kind == AnswerLine::record) continue;
        if (kind == AnswerLine::status) {
            ReplyFields fields(text);
            const std::uint8_t said = take_status(fields);
            if (said == result::user_break) {
                acknowledged = true;
                break;
            }
            if (on_its_way) continue;
            status = said;
            got_status = true;
        }
        if (!on_its_way) ++tries;
    }
    rs_throw();
    if (acknowledged) return result::user_break;
    return got_status ? unconfirmed(status) : result::reply_failure;
}

std::uint16_t cancel_download() {
    const bool rest_of_a_line = throw_received();
    if (send_cancel() != 1) {
        rs_throw();
        return result::reply_failure;
    }
    return download_cancel_answer(rest_of_a_line, false);
}

std::uint16_t cancel_transfer() {
    const bool rest_of_a_line = throw_received();
    if (send_cancel() != 1) {
        rs_throw();
        return result::reply_failure;
    }
    return cancel_answer(rest_of_a_line);
}
