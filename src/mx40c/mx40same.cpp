// Cancel by the Escape key.
#include "mx40c/mx40same.h"

#include "host/clock.h"
#include "host/keyboard.h"
#include "mx40c/reply_fields.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"

namespace {

constexpr unsigned other_key_pause_ms = 20;
constexpr int answer_limit = 20;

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
    ReplyFields fields(reply);
    const std::uint8_t status = take_status(fields);
    return status == result::user_break ? result::user_break : result::refused(status);
}
