// The link with the unit: entering remote operation, the version, the three status reads.
//
// Replies are split into fields the way strtok splits: separators at the start are skipped, a run of
// separators counts as one, and "the rest of the line" is everything after the last separator that was
// consumed. A field that a reply lacks leaves its variable as it was.
#include "mx40c/comunic.h"

#include <cstring>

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

constexpr std::uint16_t kSendFailure = 0x1000;
constexpr std::uint16_t kReplyFailure = 0x2000;
constexpr std::uint16_t kRefusal = 0x3000;

constexpr int kStatusLimit = 20;
constexpr int kStatusReadLimit = 50;

// Walks the fields of one reply text (which it cuts up, as strtok does).
class Fields {
  public:
    explicit Fields(char* text) : rest_(text) {}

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

// A decimal field of a status read: only its low 8 bits are kept.
std::int16_t decimal_low8(const char* text) {
    return static_cast<std::uint8_t>(str2decimal(text));
}

// Sends a request and reads its reply line. 0, or the send or reply failure.
std::uint16_t exchange(const char* request, char* reply, int limit) {
    if (!rs_outs(request)) return kSendFailure;
    if (rs_inps(reply, limit) >= 256) return kReplyFailure;
    return 0;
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
    char reply[kStatusLimit];
    if (std::uint16_t r = exchange("ON\r\n", reply, kStatusLimit)) return r;
    std::uint8_t status = str2bytedata(reply, 2);
    return status == 0 ? 0 : static_cast<std::uint16_t>(kRefusal | status);
}

std::uint16_t comu_vr(char* str) {
    char reply[kStatusLimit];
    if (std::uint16_t r = exchange("VR\r\n", reply, kStatusLimit)) return r;
    Fields fields(reply);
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
    char reply[kStatusReadLimit];
    if (std::uint16_t r = exchange("US0\r\n", reply, kStatusReadLimit)) return r;
    Fields fields(reply);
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
    char reply[kStatusReadLimit];
    if (std::uint16_t r = exchange("US1\r\n", reply, kStatusReadLimit)) return r;
    Fields fields(reply);
    fields.next(":");
    if (const char* address = fields.rest()) *readd = str2longdata(address, 5);
    return 0;
}

std::uint16_t read_sts2(std::uint32_t* bsadd, std::int16_t* wtp) {
    char reply[kStatusReadLimit];
    if (std::uint16_t r = exchange("US2\r\n", reply, kStatusReadLimit)) return r;
    Fields fields(reply);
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
