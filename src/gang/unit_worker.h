// The unit worker: one unit's run of the job, in a process of its own, exactly as a controller runs
// it unattended (its run_program), with what happens told to mx40gang over a socket as it happens.
// One program per serial driver (mx40gang-unit-ibm, mx40gang-unit-nec), since a program links one.
//
//   mx40gang-unit-ibm --events FD [--alias NAME=PATH]... -- CONTROLLER_ARGUMENTS...
//
// The controller's arguments are what mxc_ibm would be given ("-S38400", "@job.txt"); MXC_COM1 says
// the unit, MXC_TRACE its trace, as for the controllers. Standard output and error are the unit's
// transcript. An --alias has the load read PATH (the image with the unit's serial number) whenever
// the job names NAME, so that the transcript shows the job's own name.
//
// The events, one line each on the socket FD (unit_events.h reads them):
//   open ok | open busy TEXT | open fail TEXT     the line opened, was in use, could not be used
//   connect CODE                                  the start-up connect's result code (hexadecimal)
//   begin LINE                                    a command line starts
//   progress lines|bytes COUNT                    a transfer's count, at most 10 a second
//   end CODE SUM                                  its result code and, after an "OK: SUM", the sum
//                                                 (hexadecimal; "-" for none)
// The program's exit status is the controller's: 0 after Q, 1 after a failure.
#pragma once

#include <string>

struct BuildTable;

namespace gang {

struct WorkerDriver {
    const BuildTable* build;             // the controller's table
    const char* controller;              // "mxc_ibm": the name its messages and its trace go by
    const std::string& (*open_error)();  // the driver's text of why its port did not open
};

int unit_worker_main(const WorkerDriver& driver, int argc, char** argv);

}  // namespace gang
