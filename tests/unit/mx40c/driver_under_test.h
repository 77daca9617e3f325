// The serial driver and program table that a transfer test program runs with. Each test source is
// built twice, once with the IBM PC driver (driver_ibm.cpp) and once with the PC-9801 driver
// (driver_nec.cpp), so that both programs pass the same cases.
#pragma once

#include <cstdint>
#include <memory>

#include "line/line.h"
#include "mx40c/build.h"
#include "mx40c/transfer_form.h"

namespace transfer_test {

struct DriverUnderTest {
    const char* name;         // "ibm" or "nec"
    const BuildTable& table;  // the program's own table
    std::uint64_t line_wait;  // how long a line read waits for a byte, in ms
    std::uint64_t byte_wait;  // how long the binary download waits for a byte, in ms
};

extern const DriverUnderTest driver;

// Opens the driver on `line`, with every driver variable at its start value.
bool attach_driver(std::unique_ptr<host::Line> line);
// Opens the driver on the line that MXC_COM1 names (the simulator: "sim:OPTIONS").
bool open_driver(std::uint32_t bps);
// Stops reception and puts the driver back to its start.
void detach_driver();

// The form that a request head names ("LH", "SB", ...): its second letter.
inline TransferForm form_of(const char* request) {
    return static_cast<TransferForm>(request[1]);
}

}  // namespace transfer_test
