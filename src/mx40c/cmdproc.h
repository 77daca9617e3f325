// The dispatcher: one command line to its handler. The parameter splitter that every handler uses
// has a header of its own (param_split.h); it is defined with the dispatcher.
#pragma once

#include "mx40c/param_split.h"

// Dispatches one command line (ending with "\n"). `mode` is the run mode; returns 0 to go on, 1 for
// Q, -1 when the command did not succeed and `mode` is not 0. A line with no character above 20h is
// passed over: nothing is shown and 0 is returned.
int cmd_process(const char* cmdp, int mode);

// True when the text has no character above 20h.
bool blank_line(const char* str);
