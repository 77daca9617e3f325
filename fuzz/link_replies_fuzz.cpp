// Every link request against a unit whose replies are the input: the connect sequence, the status
// reads, select, the buffer settings, the device operations, erase, move, clear, blank check and the
// dump, in that order, over the IBM PC driver (its ring, its line read, its waits).
//
// The input is the unit's output, cut into pieces as unit_line.h says: a piece after each request,
// ESC when the unit is silent during a long request, and the unit gone once all is sent.
//
// Beyond "no crash": each request gives one of the results it may give, the version text keeps to
// its four characters, and the device flag stays 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "check.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"
#include "mx40c/comunic.h"
#include "mx40c/results.h"
#include "mx40c/shell.h"
#include "support/host_doubles.h"
#include "unit_line.h"

namespace {

using fuzz::require;

// A result a request may give: success or one of its own status bytes, or an error class (a
// request that did not go out, no reply, a refusal with the unit's status).
void require_result(std::uint16_t r, std::initializer_list<std::uint16_t> statuses, const char* request) {
    if (r < 0x100) {
        bool listed = false;
        for (std::uint16_t s : statuses) listed = listed || r == s;
        if (!listed) std::fprintf(stderr, "fuzz: %s gave %04X\n", request, r);
        require(listed, "a status result is one the request passes on");
        return;
    }
    const bool known =
        r == result::send_failure || r == result::reply_failure || (r & 0xFF00) == result::refusal;
    if (!known) std::fprintf(stderr, "fuzz: %s gave %04X\n", request, r);
    require(known, "an error result is a send failure, a reply failure or a refusal");
}

void run_requests() {
    using namespace result;
    require_result(comu_on(), {ok}, "ON");
    require_result(comu_vr(sysrom_ver), {ok}, "VR");
    require(std::memchr(sysrom_ver, '\0', sizeof sysrom_ver) != nullptr, "the version text is terminated");
    require_result(read_status(), {ok}, "US");
    require(dcode_f == 0 || dcode_f == 1, "the device flag is 0 or 1");
    require_result(comu_ts(Device_code, &Dac_abs_eadd), {ok, code_not_supported}, "TS");
    require_result(comu_tw(W_type), {ok}, "TW");
    require_result(comu_bs(Buf_set_sadd), {ok}, "BS");
    const auto dtype = static_cast<std::uint8_t>(D_type);
    require_result(comu_dac("WT", 0, Dac_abs_eadd, 0, dtype, &msg_address, &msg_bdata, &msg_ddata, &msg_sum),
                   {ok, blank_error, write_error, verify_error, user_break}, "WT");
    require_result(comu_dac("CP", 0, Dac_abs_eadd, 1, dtype, &msg_address, &msg_bdata, &msg_ddata, &msg_sum),
                   {ok, blank_error, write_error, verify_error, user_break}, "CP");
    require_result(comu_er(0, Dac_abs_eadd, static_cast<std::uint8_t>(D_type2)),
                   {ok, erase_error, user_break}, "ER");
    require_result(comu_mv(0, 0xF, 0x10), {ok, erase_error, user_break}, "BM");
    require_result(comu_cl(), {ok, user_break}, "CL");
    require_result(comu_bl(0, Dac_abs_eadd, &msg_address, &msg_ddata, dtype), {ok, blank_error, user_break},
                   "BL");
    std::uint8_t dump[16];
    require_result(comu_bd(0, sizeof dump - 1, dump), {ok}, "SB");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_host::HostDoubles host;
    shell_reset();
    Build = &ibm_build;
    link_state_reset();
    require(fuzz::install_unit_line(host, data, size), "the line opens");
    run_requests();
    int14_reset();
    return 0;
}
