// The IBM PC controller: English or Japanese messages by the host, COM1 or COM2, the move command.
#include <string>

#include "host/console.h"
#include "host/system.h"
#include "ibm/comport.h"
#include "ibm/int14.h"
#include "ibm/us_or_jp.h"
#include "mx40c/build.h"
#include "mx40c/serial.h"
#include "mx40c/shell.h"

namespace {

// The port that -P and MX40 choose, at the rate of the options; stale input is dropped.
bool open_port() {
    Rs_port = static_cast<std::int16_t>(com(if_comport()));
    if (!rsOpen(if_comport(), Bps)) {
        std::string text = rs_open_error();
        if (text.empty() || text.back() != '\n') text += "\n";
        host::err_write(text);
        return false;
    }
    rs_throw();
    return true;
}

const BuildTable ibm_build = {
    .is_usmode = is_USMODE,
    .options_before_open = true,
    .open_port = open_port,
    .close_port = rsClose,
    .change_baud = change_baud_bps,
    .port_option = &Poption,
    .connect_wait_ms = 300,
    .reconnect_before_link = false,
    .move_command = true,
    .katakana_dump = false,
    .cursor_in_transfers = false,
    .dos_notice = "Type EXIT to return   Marvix-40",
    .dump_read = DumpRead::polled,
};

}  // namespace

int main(int argc, char** argv) {
    host::apply_locale_encoding();
    host::signals_install();
    host::exit_program(run_program(ibm_build, argc, argv));
}
