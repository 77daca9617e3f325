// The transfer tests over the IBM PC driver.
#include "driver_under_test.h"
#include "ibm/ibm_build.h"
#include "ibm/int14.h"

namespace transfer_test {

const DriverUnderTest driver = {
    "ibm", ibm_build,
    32767,  // 32768 looks 1 ms apart
    1000,   // 1001 looks 1 ms apart
};

bool attach_driver(std::unique_ptr<host::Line> line) {
    int14_reset();
    return rs_attach_line(std::move(line));
}

bool open_driver(std::uint32_t bps) {
    int14_reset();
    return rsOpen(1, bps);
}

void detach_driver() {
    int14_reset();
}

}  // namespace transfer_test
