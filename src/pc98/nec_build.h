// The PC-9801 program's tables: what sets it apart from the IBM PC program (the shell's build table,
// mx40c/build.h) and its usage text. mxc_nec runs on them, and so do the tests of its behaviour.
#pragma once

#include "mx40c/build.h"
#include "mx40c/usage.h"

extern const BuildTable nec_build;
extern const ProgramUsage nec_usage;
