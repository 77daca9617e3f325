// The simulated unit inside a controller: started on its own thread and joined to the controller by
// the in-memory cable, whose controller end is returned as an ordinary serial line.
#pragma once

#include <memory>
#include <string>

#include "line/line.h"

namespace sim {

// `options` is the comma-separated list after "sim:" (may be empty). On a bad option returns nullptr
// and puts in *error a text that names the option. Destroying the line stops the unit.
std::unique_ptr<host::Line> start_in_process(const std::string& options, std::string* error);

}  // namespace sim
