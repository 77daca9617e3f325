// A gang run: every unit's worker started at once, each round; their events read as they come, none
// waiting on another; what happens told as the options ask (the live view on a terminal, plain lines
// on a pipe, JSON Lines events, the summary alone); the report written after every round and on a
// cancel; the exit status of every unit's end.
//
// Ctrl-C, SIGTERM and SIGHUP during a round cancel it: each running unit's worker is sent SIGTERM,
// on which the controller's core sends the unit its cancel and leaves it idle; those units end
// "cancelled". Between rounds they end the run with what it has (no unit is cancelled then).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gang/job.h"
#include "gang/options.h"

namespace gang {

struct RunPlan {
    GangOptions options;
    Job job;
    std::string run_dir;   // the run folder, made
    std::string job_file;  // the job as the workers' response file, in the run folder
    std::string worker;    // the unit worker's path
    std::string report_path;
    std::vector<std::string> unit_stems;       // each unit's file names in the run folder, without an ending
    std::optional<std::uint64_t> serial_next;  // the first number this run gives
};

// Runs the plan; returns the exit status.
int run_gang(const RunPlan& plan);

}  // namespace gang
