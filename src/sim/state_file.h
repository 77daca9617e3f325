// The unit's state kept in a directory across runs (state=DIR): buffer RAM, the buffer settings, the
// selected device and the contents of every device written.
//
// One file, replaced whole: written to a temporary file, flushed to the disk, renamed over the old
// one, and the directory flushed, so that a crash at any moment leaves the old or the new state.
// The file carries a checksum; a damaged file is an error, never a silent fresh start. A state file
// that is not a regular file (a named pipe, a device, a symbolic link, a directory) or is larger
// than any state is damaged too, and is refused without being read.
//
// One simulator at a time: open_state_dir locks the directory (flock on DIR/mx40sim.lock) for as long
// as the simulator runs, so that a second one, in this process or another, is refused instead of
// overwriting the first one's state. The lock goes with the process however it ends.
#pragma once

#include <string>

#include "sim/memory.h"

namespace sim {

// A simulator's hold on its state directory; released when destroyed.
class StateLock {
  public:
    StateLock() = default;
    ~StateLock();
    StateLock(StateLock&& other) noexcept;
    StateLock& operator=(StateLock&& other) noexcept;
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    friend bool lock_state_dir(const std::string& dir, StateLock& lock, std::string* error);
    int fd_ = -1;
};

// The state file's path in `dir`.
std::string state_path(const std::string& dir);

// Makes `dir` with its parents when missing and locks it into `lock`. False with *error naming the
// directory when another simulator holds it, or naming the call that failed.
bool lock_state_dir(const std::string& dir, StateLock& lock, std::string* error);
// Takes `dir` for a simulator about to start: lock_state_dir, then load_state. On failure `lock` is
// not held and `state` is as it was.
bool open_state_dir(const std::string& dir, StateLock& lock, UnitState& state, std::string* error);

// Loads the state of `dir` into `state`. A directory without a state file leaves `state` as it is
// (the directory is made, with its parents, when missing). False with *error on a damaged or
// unreadable file.
bool load_state(const std::string& dir, UnitState& state, std::string* error);
// Replaces the state file of `dir`. False with *error naming the call that failed.
bool save_state(const std::string& dir, const UnitState& state, std::string* error);

}  // namespace sim
