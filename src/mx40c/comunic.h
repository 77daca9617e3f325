// The link protocol with the unit and the program-wide device and link state that its replies fill.
#pragma once

#include <cstdint>

// Device and link state. All start at zero (texts empty); only the main flow reads and writes them.
extern std::uint8_t dcode_f;
extern std::uint8_t Device_code;
extern std::int16_t D_type;
extern std::int16_t D_type2;
extern std::uint32_t Dac_abs_eadd;
extern std::uint32_t Buf_set_sadd;
extern std::int16_t W_type;
extern char sysrom_ver[5];
extern std::uint32_t msg_address;
extern std::uint16_t msg_bdata;
extern std::uint16_t msg_ddata;
extern std::uint16_t msg_sum;

// Puts every variable above back to its start value (for tests).
void link_state_reset();

std::uint16_t comu_on();
std::uint16_t comu_vr(char* str);
std::uint16_t read_sts0(std::uint8_t* dcode, std::int16_t* dtype2, std::int16_t* dtype);
std::uint16_t read_sts1(std::uint32_t* readd);
std::uint16_t read_sts2(std::uint32_t* bsadd, std::int16_t* wtp);
std::uint16_t read_status();
