// mx40gang's unit worker for the PC-9801 program's ways (unit_worker.h).
#include "gang/unit_worker.h"
#include "pc98/nec_build.h"
#include "pc98/rs232c_2.h"

int main(int argc, char** argv) {
    return gang::unit_worker_main({&nec_build, "mxc_nec", rs_init_error}, argc, argv);
}
