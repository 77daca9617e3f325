// A watcher of the transfers' progress, for a program that runs a controller's core without its
// terminal (mx40gang): called wherever a load or save moves its progress line on the terminal, with
// the count that line shows. Text forms count lines (a part of a long line counts as one), binary
// forms bytes: a load at each thousand, a save at each block written. Nothing is called when no
// watcher is set, which is how the controllers run.
#pragma once

#include <cstdint>

enum class ProgressCount { lines, bytes };

using TransferWatcher = void (*)(ProgressCount what, std::uint32_t count);

// The watcher, or nullptr.
inline TransferWatcher transfer_watcher = nullptr;

inline void transfer_progress(ProgressCount what, std::uint32_t count) {
    if (transfer_watcher != nullptr) transfer_watcher(what, count);
}
