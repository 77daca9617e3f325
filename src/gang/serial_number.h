// A unit's serial number as the bytes written into its image, and the image with them in it.
//
//   le, be      the number in binary, least or most significant byte first
//   bcd         two decimal digits a byte, the most significant first
//   ascii-hex   upper-case hexadecimal digits, the most significant first, zeros in front
//   ascii-dec   decimal digits, the most significant first, zeros in front
//
// A number that does not fit the size is refused, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mx40c/transfer_form.h"

namespace gang {

enum class SerialFormat { le, be, bcd, ascii_hex, ascii_dec };

// The format of its name ("le", "ascii-hex"); false for another name.
bool parse_serial_format(const std::string& name, SerialFormat* format);
const char* serial_format_name(SerialFormat format);

// The largest size a number is written in.
constexpr unsigned max_serial_size = 32;

// The `size` bytes (1 to max_serial_size) of `number`. False with *error when it does not fit.
bool serial_bytes(std::uint64_t number, unsigned size, SerialFormat format, std::vector<std::uint8_t>* bytes,
                  std::string* error);

// A copy of the image `image` (a file's whole content) with `bytes` at buffer address `address`, as a
// load of form `form` with offset `offset` puts it: a binary file's byte at position P lands at
// buffer address P - offset; a record's byte at record address A lands at A - offset.
//
// Binary: the bytes replace those at position address + offset, which must lie inside the file. Intel
// HEX and Motorola S: each byte goes into the data record that holds its record address (the record
// rewritten in upper case with its checksum made right, its line end as it was); bytes no record holds
// go into data records of their own (Intel with a type 04 record first) before the end record, or at
// the end of a file without one. The text is read as the load reads it (a Ctrl-Z ends it: what follows
// is kept as it was). False with *error when a byte lies outside a binary file or its record address
// passes FFFFFFFF, or when a record the load would send cannot be read (a damaged checksum among them).
bool patch_image(TransferForm form, const std::string& image, std::uint32_t offset, std::uint32_t address,
                 const std::vector<std::uint8_t>& bytes, std::string* patched, std::string* error);

}  // namespace gang
