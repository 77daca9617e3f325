// The transfer tests over the PC-9801 driver.
#include "driver_under_test.h"
#include "pc98/nec_build.h"
#include "pc98/rs232c_2.h"

namespace transfer_test {

const DriverUnderTest driver = {
    "nec",
    nec_build,
    2000,  // the BIOS receive wait: 2, doubled, in units of 500 ms
    2000,
};

bool attach_driver(std::unique_ptr<host::Line> line) {
    rs_term();
    return rs_init_line(std::move(line), 9600, 2, 2);
}

bool open_driver(std::uint32_t bps) {
    rs_term();
    return rs_init(static_cast<std::uint16_t>(bps), "N81R", 2, 2);
}

void detach_driver() {
    rs_term();
}

}  // namespace transfer_test
