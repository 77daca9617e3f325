// The link with the unit: entering remote operation, the version, the three status reads, and the
// operation requests (select, buffer settings, device operations, erase, move, clear, blank check,
// dump). Replies are split as reply_fields.h describes; a field that a reply lacks leaves its variable
// as it was.
#include "mx40c/comunic.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/clock.h"
#include "host/console.h"
#include "host/keyboard.h"
#include "mx40c/build.h"
#include "mx40c/mx40same.h"
#include "mx40c/reply_fields.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"
#include "mx40c/strcmdc.h"

std::uint8_t dcode_f = 0;
std::uint8_t Device_code = 0;
std::int16_t D_type = 0;
std::int16_t D_type2 = 0;
std::uint32_t Dac_abs_eadd = 0;
std::uint32_t Buf_set_sadd = 0;
std::int16_t W_type = 0;
char sysrom_ver[5] = {};
std::uint32_t msg_address = 0;
std::uint16_t msg_bdata = 0;
std::uint16_t msg_ddata = 0;
std::uint16_t msg_sum = 0;

namespace {

constexpr int status_limit = 20;
constexpr int status_read_limit = 50;
// The long wait sleeps until a key or a byte comes; this only bounds one sleep.
constexpr unsigned silent_wait_ms = 1000;
constexpr unsigned dump_byte_wait_ms = 1001;  // 1001 polls 1 ms apart: about one second for each byte

// A decimal field of a status read: only its low 8 bits are kept.
std::int16_t decimal_low8(const char* text) {
    return static_cast<std::uint8_t>(str2decimal(text));
}

// Sends a request and reads its reply line. 0, or the send or reply failure.
std::uint16_t exchange(const char* request, char* reply, int limit) {
    if (!rs_outs(request)) return result::send_failure;
    if (serial_result::failed(rs_inps(reply, limit))) return result::reply_failure;
    return 0;
}

// The same for a request whose reply is a status line: a line without a status is no reply.
std::uint16_t status_exchange(const char* request, char* reply) {
    if (std::uint16_t r = exchange(request, reply, status_limit)) return r;
    return status_line_ok(reply, request) ? 0 : result::reply_failure;
}

// The status of a reply whose detail fields are not examined: 0 for 00, `accepted` as it is, any
// other status as the refusal that carries it.
std::uint16_t plain_status(char* reply, std::uint8_t accepted = 0) {
    ReplyFields fields(reply);
    const std::uint8_t status = take_status(fields);
    if (status == 0) return 0;
    if (accepted != 0 && status == accepted) return status;
    return result::refused(status);
}

// A short request: one attempt at its status line.
std::uint16_t short_request(const char* request, char* reply) {
    return status_exchange(request, reply);
}

// The wait of the long requests. The unit may work for minutes before it answers, so the wait never
// ends by itself: only an answer or the operator's ESC ends it. ESC is looked at before every read
// attempt, and while the unit is silent an attempt is begun only once its answer has started to
// arrive, so that ESC takes effect at once instead of after the driver's wait for a byte. Meanwhile
// the wait sleeps until a key is typed or the line hands on a byte, so a silent unit costs no
// wake-ups. A failed attempt (an answer cut off, or longer than the limit) is not an error: the
// wait goes on, and what follows is read as the next line. A line that has gone for good brings no
// answer: once what it received is read, the wait ends with the reply failure, the driver's read
// saying why.
std::uint16_t wait_answer(char* reply) {
    for (;;) {
        if (user_break() == 1) return cancel_ck();
        if (rs_len() == 0) {
            if (rs_gone()) {
                rs_inps(reply, status_limit);
                return result::reply_failure;
            }
            host::wait_key_or(silent_wait_ms, host::line_input_wakeup(),
                              [] { return rs_len() > 0 || rs_gone(); });
            continue;
        }
        if (!serial_result::failed(rs_inps(reply, status_limit))) return 0;
    }
}

// A long request: sent, then its answer waited for. 0 with the answer in `reply`, the send failure,
// or the result of the cancel exchange.
std::uint16_t long_request(const char* request, char* reply) {
    if (!rs_outs(request)) return result::send_failure;
    if (std::uint16_t r = wait_answer(reply)) return r;
    return status_line_ok(reply, request) ? 0 : result::reply_failure;
}

// A data field of a device operation's answer: four characters for a 16-bit device, two for an
// 8-bit one.
std::uint16_t data_field(const char* text, std::uint8_t dtype) {
    return dtype != 0 ? str2worddata(text, 4) : str2bytedata(text, 2);
}

}  // namespace

void link_state_reset() {
    dcode_f = 0;
    Device_code = 0;
    D_type = 0;
    D_type2 = 0;
    Dac_abs_eadd = 0;
    Buf_set_sadd = 0;
    W_type = 0;
    std::memset(sysrom_ver, 0, sizeof sysrom_ver);
    msg_address = 0;
    msg_bdata = 0;
    msg_ddata = 0;
    msg_sum = 0;
}

std::uint16_t comu_on() {
    char reply[status_limit];
    if (std::uint16_t r = status_exchange("ON\r\n", reply)) return r;
    std::uint8_t status = str2bytedata(reply, 2);
    return status == 0 ? 0 : result::refused(status);
}

std::uint16_t comu_vr(char* str) {
    char reply[status_limit];
    if (std::uint16_t r = exchange("VR\r\n", reply, status_limit)) return r;
    ReplyFields fields(reply);
    fields.next(":");
    const char* version = fields.rest();
    // The version text holds at most 4 characters; a longer one is cut.
    std::size_t length = version ? std::strlen(version) : 0;
    if (length > sizeof sysrom_ver - 1) length = sizeof sysrom_ver - 1;
    if (length > 0) std::memcpy(str, version, length);
    str[length] = '\0';
    return 0;
}

std::uint16_t read_sts0(std::uint8_t* dcode, std::int16_t* dtype2, std::int16_t* dtype) {
    rs_throw();
    char reply[status_read_limit];
    if (std::uint16_t r = exchange("US0\r\n", reply, status_read_limit)) return r;
    ReplyFields fields(reply);
    fields.next(":");
    const char* code = fields.next(",");
    if (code == nullptr) return 0;
    if (code[0] == '-') {
        dcode_f = 0;
        return 0;
    }
    *dcode = str2bytedata(code, 2);
    dcode_f = 1;
    // The two fields after the code mean nothing to the controller.
    if (fields.next(",") == nullptr || fields.next(",") == nullptr) return 0;
    const char* kind = fields.next(",");
    if (kind == nullptr) return 0;
    *dtype2 = str2bytedata(kind, 2);
    if (const char* width = fields.rest()) *dtype = decimal_low8(width);
    return 0;
}

std::uint16_t read_sts1(std::uint32_t* readd) {
    char reply[status_read_limit];
    if (std::uint16_t r = exchange("US1\r\n", reply, status_read_limit)) return r;
    ReplyFields fields(reply);
    fields.next(":");
    if (const char* address = fields.rest()) *readd = str2longdata(address, 5);
    return 0;
}

std::uint16_t read_sts2(std::uint32_t* bsadd, std::int16_t* wtp) {
    char reply[status_read_limit];
    if (std::uint16_t r = exchange("US2\r\n", reply, status_read_limit)) return r;
    ReplyFields fields(reply);
    fields.next(":");
    const char* start = fields.next(",");
    if (start == nullptr) return 0;
    *bsadd = str2longdata(start, 5);
    if (const char* type = fields.rest()) *wtp = decimal_low8(type);
    return 0;
}

std::uint16_t read_status() {
    if (std::uint16_t r = read_sts0(&Device_code, &D_type2, &D_type)) return r;
    if (std::uint16_t r = read_sts1(&Dac_abs_eadd)) return r;
    return read_sts2(&Buf_set_sadd, &W_type);
}

std::uint16_t comu_ts(std::uint8_t dcode, std::uint32_t* add) {
    char request[64];
    char reply[status_limit];
    std::snprintf(request, sizeof request, "TS%X\r\n", unsigned{dcode});
    if (std::uint16_t r = short_request(request, reply)) return r;
    ReplyFields fields(reply);
    const std::uint8_t status = take_status(fields);
    if (status == result::code_not_supported) return result::code_not_supported;
    if (status != 0) return result::refused(status);
    if (const char* highest = fields.rest()) *add = str2longdata(highest, 5);
    return 0;
}

std::uint16_t comu_tw(std::int16_t wtp) {
    char request[64];
    char reply[status_limit];
    std::snprintf(request, sizeof request, "TW%X\r\n",
                  static_cast<unsigned>(static_cast<std::uint16_t>(wtp)));
    if (std::uint16_t r = short_request(request, reply)) return r;
    return plain_status(reply);
}

std::uint16_t comu_bs(std::uint32_t add) {
    char request[64];
    char reply[status_limit];
    std::snprintf(request, sizeof request, "BS%lX\r\n", static_cast<unsigned long>(add));
    if (std::uint16_t r = short_request(request, reply)) return r;
    return plain_status(reply);
}

std::uint16_t comu_dac(const char* cmd, std::uint32_t sadd, std::uint32_t eadd, std::uint8_t mode,
                       std::uint8_t dtype, std::uint32_t* madd, std::uint16_t* mbdt, std::uint16_t* mddt,
                       std::uint16_t* msum) {
    char request[64];
    char reply[status_limit];
    std::snprintf(request, sizeof request, "%s%lX,%lX,%X\r\n", cmd, static_cast<unsigned long>(sadd),
                  static_cast<unsigned long>(eadd), unsigned{mode});
    if (std::uint16_t r = long_request(request, reply)) return r;
    ReplyFields fields(reply);
    const std::uint8_t status = take_status(fields);
    switch (status) {
        case result::ok:
            if (const char* sum = fields.rest()) *msum = str2worddata(sum, 4);
            return 0;
        case result::blank_error:
            if (const char* address = fields.next(",")) *madd = str2longdata(address, 5);
            if (const char* device = fields.rest()) *mddt = data_field(device, dtype);
            return status;
        case result::write_error:
        case result::verify_error:
            if (const char* address = fields.next(",")) *madd = str2longdata(address, 5);
            if (const char* buffer = fields.next(",")) *mbdt = data_field(buffer, dtype);
            if (const char* device = fields.rest()) *mddt = data_field(device, dtype);
            return status;
        default:
            return result::refused(status);
    }
}

std::uint16_t comu_er(std::uint32_t sadd, std::uint32_t eadd, std::uint8_t dtype2) {
    char request[64];
    char reply[status_limit];
    // Only an EEPROM is erased by range; every other kind is erased whole.
    if (dtype2 == device_kind::eeprom) {
        std::snprintf(request, sizeof request, "ER%lX,%lX\r\n", static_cast<unsigned long>(sadd),
                      static_cast<unsigned long>(eadd));
    } else {
        std::snprintf(request, sizeof request, "ER\r\n");
    }
    if (std::uint16_t r = long_request(request, reply)) return r;
    return plain_status(reply, result::erase_error);
}

std::uint16_t comu_mv(std::uint32_t sadd, std::uint32_t eadd, std::uint32_t sadd2) {
    char request[64];
    char reply[status_limit];
    std::snprintf(request, sizeof request, "BM%lX,%lX,%lX\r\n", static_cast<unsigned long>(sadd),
                  static_cast<unsigned long>(eadd), static_cast<unsigned long>(sadd2));
    if (std::uint16_t r = long_request(request, reply)) return r;
    return plain_status(reply, result::erase_error);
}

std::uint16_t comu_cl() {
    char reply[status_limit];
    if (std::uint16_t r = long_request("CL\r\n", reply)) return r;
    return plain_status(reply);
}

std::uint16_t comu_bl(std::uint32_t sadd, std::uint32_t eadd, std::uint32_t* madd, std::uint16_t* mdata,
                      std::uint8_t dtype) {
    char request[64];
    char reply[status_limit];
    std::snprintf(request, sizeof request, "BL%lX,%lX\r\n", static_cast<unsigned long>(sadd),
                  static_cast<unsigned long>(eadd));
    if (std::uint16_t r = long_request(request, reply)) return r;
    ReplyFields fields(reply);
    const std::uint8_t status = take_status(fields);
    if (status == result::ok) return 0;
    if (status != result::blank_error) return result::refused(status);
    if (const char* address = fields.next(",")) *madd = str2longdata(address, 5);
    if (const char* device = fields.rest()) *mdata = data_field(device, dtype);
    return status;
}

std::uint16_t comu_bd(std::uint32_t sadd, std::uint32_t eadd, std::uint8_t* dbuf) {
    char request[64];
    std::snprintf(request, sizeof request, "SB%lX,%lX\r\n", static_cast<unsigned long>(sadd),
                  static_cast<unsigned long>(eadd));
    rs_outs(request);  // not examined: a request that did not go out gets no bytes, which fails below
    const std::uint32_t count = eadd - sadd + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned byte = stream_byte(dump_byte_wait_ms);
        // A byte that never came is not shown as 00: the dump ends here, the bytes before it kept.
        if (serial_result::failed(byte)) return result::reply_failure;
        dbuf[i] = static_cast<std::uint8_t>(byte);
    }
    return 0;
}
