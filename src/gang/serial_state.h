// The serial-state file: the next serial number a run may give, kept across runs so that no number
// is ever given twice, whatever ends a run (a crash, a kill, a power cut). A number is taken for good
// when the file says the one after it, before the unit's load starts; a run that ends before the load
// has skipped that number, which the report says.
//
// The file holds one line, "next=N" with N in decimal. It is written whole or not at all: a temporary
// file beside it, written, flushed to the disk (fsync), renamed over the old one, and the folder
// flushed so that the rename itself survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gang {

// The next number the file at `path` holds; nullopt (and true) when there is no such file yet. False
// with *error when it cannot be read or does not hold "next=N".
bool read_serial_state(const std::string& path, std::optional<std::uint64_t>* next, std::string* error);

// Makes the file at `path` hold `next`, durably. False with *error naming the call that failed; the
// file then holds what it held before.
bool write_serial_state(const std::string& path, std::uint64_t next, std::string* error);

// Writes `content` to `path` whole or not at all (temporary file, fsync, rename, fsync of the folder).
bool write_file_durably(const std::string& path, const std::string& content, std::string* error);

}  // namespace gang
