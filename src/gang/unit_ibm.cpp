// mx40gang's unit worker for the IBM PC program's ways (unit_worker.h).
#include "gang/unit_worker.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"

int main(int argc, char** argv) {
    return gang::unit_worker_main({&ibm_build, "mxc_ibm", rs_open_error}, argc, argv);
}
