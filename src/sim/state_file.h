// The unit's state kept in a directory across runs (state=DIR): buffer RAM, the buffer settings, the
// selected device and the contents of every device written.
//
// One file, replaced whole: written to a temporary file, flushed to the disk, renamed over the old
// one, and the directory flushed, so that a crash at any moment leaves the old or the new state.
// The file carries a checksum; a damaged file is an error, never a silent fresh start.
#pragma once

#include <string>

#include "sim/memory.h"

namespace sim {

// The state file's path in `dir`.
std::string state_path(const std::string& dir);

// Loads the state of `dir` into `state`. A directory without a state file leaves `state` as it is
// (the directory is made when missing). False with *error on a damaged or unreadable file.
bool load_state(const std::string& dir, UnitState& state, std::string* error);
// Replaces the state file of `dir`. False with *error naming the call that failed.
bool save_state(const std::string& dir, const UnitState& state, std::string* error);

}  // namespace sim
