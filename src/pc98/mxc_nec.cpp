// The PC-9801 controller: Japanese messages, its own start-up order, the silent connect sequence
// before every link command, the katakana column of the dump.
#include <string>

#include "host/console.h"
#include "host/system.h"
#include "mx40c/build.h"
#include "mx40c/shell.h"
#include "pc98/nec_baud.h"
#include "pc98/rs232c_2.h"

namespace {

bool open_port() {
    if (!rs_init(9600, "N81R", 2, 2)) {
        host::err_write(rs_init_error() + "\n");
        return false;
    }
    return true;
}

const BuildTable nec_build = {
    .is_usmode = nullptr,
    .options_before_open = false,
    .open_port = open_port,
    .close_port =
        rs_term,  // no close of its own: at the end reception stops and the port gets its settings back
    .change_baud = change_baud_nec,
    .port_option = nullptr,
    .connect_wait_ms = 200,
    .reconnect_before_link = true,
    .move_command = false,
    .katakana_dump = true,
    .cursor_in_transfers = true,
    .dos_notice = "Type EXIT to return to Marvix-40",
    .dump_read = DumpRead::driver_wait,
};

}  // namespace

int main(int argc, char** argv) {
    host::apply_locale_encoding();
    host::signals_install();
    host::exit_program(run_program(nec_build, argc, argv));
}
