// A watcher of a run's results, for a program that runs a controller's core as one unit of many
// (mx40gang): told the start-up connect's result, each command line as the dispatcher takes it, and
// the result code it shows for it. The transfers' progress has a watcher of its own (progress.h).
// Nothing is called when no watcher is set, which is how the controllers run.
#pragma once

#include <cstdint>

struct RunWatcher {
    void (*connected)(std::uint16_t result);     // the start-up connect sequence's result
    void (*command_begins)(const char* line);    // a command line that runs (not Q, not a blank one)
    void (*command_ends)(std::uint16_t result);  // its result; 0 for one that shows none (?)
};

// The watcher, or nullptr.
inline const RunWatcher* run_watcher = nullptr;
