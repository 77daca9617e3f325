// Result codes by name: what every link request and command handler returns, and what return_code
// shows. 0 is success; 1..255 a status byte (the unit's own, or the host's user break and quiet end);
// 256 and above an error class in the high byte, with the unit's status in the low byte for a
// refusal (0x30ss). The texts that go with them are in msgs.cpp.
#pragma once

#include <cstdint>

namespace result {

constexpr std::uint16_t ok = 0x00;

// Status bytes that are passed on as they are.
constexpr std::uint16_t blank_error = 0x10;         // address and device data in msg_address, msg_ddata
constexpr std::uint16_t write_error = 0x11;         // and the buffer data in msg_bdata
constexpr std::uint16_t verify_error = 0x12;        // as the write error
constexpr std::uint16_t no_buffer_access = 0x13;    // the upload could not reach buffer RAM
constexpr std::uint16_t erase_error = 0x16;         // erase or block move failed
constexpr std::uint16_t code_not_supported = 0x21;  // the unit does not know the device code
constexpr std::uint16_t checksum_error = 0x30;      // a record of a transfer was damaged
constexpr std::uint16_t user_break = 0x34;          // ESC: the unit confirmed, or the host broke off
constexpr std::uint16_t quiet_end = 0xFD;           // the handler printed its own outcome, or was told no

// Error classes.
constexpr std::uint16_t send_failure = 0x1000;   // the request did not go out whole
constexpr std::uint16_t reply_failure = 0x2000;  // no complete reply line (or dump byte) came
constexpr std::uint16_t refusal = 0x3000;        // OR the unit's status byte
constexpr std::uint16_t no_device = 0x4000;
constexpr std::uint16_t parameter_error = 0x5000;
constexpr std::uint16_t address_error = 0x5100;
constexpr std::uint16_t parameter_count_error = 0x5200;
constexpr std::uint16_t command_error = 0x7000;
constexpr std::uint16_t file_not_found = 0x8000;
constexpr std::uint16_t disk_full = 0xB000;
constexpr std::uint16_t not_erasable = 0xC000;  // erase asked of an EPROM

// The refusal that carries the unit's status byte.
constexpr std::uint16_t refused(std::uint8_t status) {
    return static_cast<std::uint16_t>(refusal | status);
}

}  // namespace result
