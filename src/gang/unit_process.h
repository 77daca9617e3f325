// A unit worker's process (unit_worker.h): started in a session of its own (no terminal: no keys,
// no "WAIT" on the operator's screen), its transcript appended to the unit's log, its events on a
// socket the parent reads.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gang {

struct WorkerStart {
    std::string program;                 // the worker's path
    std::vector<std::string> arguments;  // after the program's name
    std::string setting;                 // MXC_COM1
    std::string trace_file;              // MXC_TRACE; empty: none (an MXC_TRACE of ours is not passed on)
    std::string log_file;                // standard output and error, appended to
};

struct WorkerProcess {
    pid_t pid = -1;
    int events_fd = -1;  // the parent's end, non-blocking, closed on exec
};

// Starts the worker. False with *error naming the call that failed.
bool start_worker(const WorkerStart& start, WorkerProcess* process, std::string* error);

// The path of the unit worker for the IBM PC (false) or the PC-9801 program (true): beside the running
// program (a build tree), else in the folder the install puts it in. Empty when neither has it.
std::string worker_path(bool nec);

}  // namespace gang
