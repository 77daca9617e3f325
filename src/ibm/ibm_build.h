// The IBM PC program's tables: what sets it apart from the PC-9801 program (the shell's build table,
// mx40c/build.h) and its usage text. mxc_ibm runs on them, and so do the tests of its behaviour.
#pragma once

#include "mx40c/build.h"
#include "mx40c/usage.h"

extern const BuildTable ibm_build;
extern const ProgramUsage ibm_usage;
