// The link protocol with the unit: the program-wide device and link state that its replies fill, the
// connect requests and status reads, and the operation requests of the device and buffer commands.
// Results are the codes of results.h; nothing here prints.
#pragma once

#include <cstdint>

#include "mx40c/reply_read.h"  // stream_byte, status_line_ok, no_status_cause, quoted

// Device and link state. All start at zero (texts empty); only the main flow reads and writes them.
extern std::uint8_t dcode_f;        // 1 while the unit has a device selected (US0, or T after TS), else 0
extern std::uint8_t Device_code;    // code of the selected device (US0, or T after TS)
extern std::int16_t D_type;         // data width: 0 byte-wide device, anything else word-wide (US0)
extern std::int16_t D_type2;        // device kind: 00h EPROM, 10h EEPROM, any other FLASH (US0)
extern std::uint32_t Dac_abs_eadd;  // highest address of the selected device (US1, TS reply)
extern std::uint32_t Buf_set_sadd;  // buffer start address set in the unit (US2, BS)
extern std::int16_t W_type;         // buffer type of 16-bit data: 0 Low, 1 High (US2, BT)
extern char sysrom_ver[5];          // version text of the unit's system ROM, at most 4 characters (VR)
extern std::uint32_t msg_address;   // address of the last blank, write or verify error
extern std::uint16_t msg_bdata;     // buffer RAM data of the last write or verify error
extern std::uint16_t msg_ddata;     // device data of the last blank, write or verify error
extern std::uint16_t msg_sum;       // checksum of the last successful write, read, program or compare

// The device kinds of D_type2 by name. Every kind but the first two is a FLASH memory; 20h, the one
// named here, takes no fields in the erase command.
namespace device_kind {
constexpr std::int16_t eprom = 0x00;
constexpr std::int16_t eeprom = 0x10;
constexpr std::int16_t flash = 0x20;
}  // namespace device_kind

// Puts every variable above back to its start value (for tests).
void link_state_reset();

std::uint16_t comu_on();
std::uint16_t comu_vr(char* str);
std::uint16_t read_sts0(std::uint8_t* dcode, std::int16_t* dtype2, std::int16_t* dtype);
std::uint16_t read_sts1(std::uint32_t* readd);
std::uint16_t read_sts2(std::uint32_t* bsadd, std::int16_t* wtp);
std::uint16_t read_status();

// The operation requests. Each returns 0, `send_failure` when the request did not go out, a status byte the
// request passes on (named below), or `refused(status)` for any other status. The output references are
// written only with the status that carries their field, and a field the answer lacks leaves its variable as
// it was.
//
// Short requests: one attempt at the status line; `reply_failure` when no complete line came.
//   comu_ts  "TS%X": select the device `dcode`; status 00 stores the device's highest address through
//            `add`; status 21 (code not supported) gives `code_not_supported`.
//   comu_tw  "TW%X": buffer type 0 (Low) or 1 (High).
//   comu_bs  "BS%lX": buffer start address.
std::uint16_t comu_ts(std::uint8_t dcode, std::uint32_t* add);
std::uint16_t comu_tw(std::int16_t wtp);
std::uint16_t comu_bs(std::uint32_t add);

// Long requests: the answer is waited for without limit, and ESC is looked at before every read
// attempt; ESC gives the result of cancel_ck (`user_break`, `refused(status)`, `reply_failure`). Data fields
// are four characters wide when `dtype` is not 0 (16-bit device), two otherwise.
//   comu_dac "%s%lX,%lX,%X": `cmd` "WT", "RD", "PG" or "CP" over sadd..eadd in `mode` (0 ALL, 1 ODD,
//            2 EVEN). 00: checksum through `msum`, result 0. 10: address and device data through
//            `madd`, `mddt`, result `blank_error`. 11, 12: address, buffer data, device data through `madd`,
//            `mbdt`, `mddt`, result `write_error` or `verify_error`.
//   comu_er  "ER%lX,%lX" for an EEPROM (`dtype2` is `eeprom`), "ER" (the whole device) for any other kind.
//            16 (erase error) gives `erase_error`.
//   comu_mv  "BM%lX,%lX,%lX": copy buffer sadd..eadd to sadd2. 16 gives `erase_error`.
//   comu_cl  "CL": clear buffer RAM.
//   comu_bl  "BL%lX,%lX": blank check. 10: address and device data through `madd`, `mdata`, `blank_error`.
std::uint16_t comu_dac(const char* cmd, std::uint32_t sadd, std::uint32_t eadd, std::uint8_t mode,
                       std::uint8_t dtype, std::uint32_t* madd, std::uint16_t* mbdt, std::uint16_t* mddt,
                       std::uint16_t* msum);
std::uint16_t comu_er(std::uint32_t sadd, std::uint32_t eadd, std::uint8_t dtype2);
std::uint16_t comu_mv(std::uint32_t sadd, std::uint32_t eadd, std::uint32_t sadd2);
std::uint16_t comu_cl();
std::uint16_t comu_bl(std::uint32_t sadd, std::uint32_t eadd, std::uint32_t* madd, std::uint16_t* mdata,
                      std::uint8_t dtype);

// The dump: "SB%lX,%lX", then eadd - sadd + 1 raw bytes into `dbuf` (which has room for them; sadd is
// not above eadd). Each byte is waited for as the program's table says (about one second of 1-ms polls,
// or the driver's own receive wait); the first byte that does not come ends the dump with `reply_failure`,
// the bytes before it stored. The send is not examined: a request that did not go out gets no bytes.
std::uint16_t comu_bd(std::uint32_t sadd, std::uint32_t eadd, std::uint8_t* dbuf);
