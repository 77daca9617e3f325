// The yes/no question and the system commands. The command list of ? and the question are texts.h's,
// the move command in the list only where the program's table has that command.
#include "mx40c/syscmdc.h"

#include "host/clock.h"
#include "host/console.h"
#include "host/keyboard.h"
#include "host/system.h"
#include "mx40c/build.h"
#include "mx40c/param_split.h"
#include "mx40c/results.h"
#include "mx40c/texts.h"

namespace {

constexpr unsigned key_poll_ms = 10;

}  // namespace

int yn_ck() {
    char answer[10];
    // The read shows the question, once the terminal is in line mode for the answer.
    // The rest of a longer answer is dropped, so that it cannot arrive at the prompt as a command.
    if (!host::in_line_cut(answer, sizeof answer)) return 0;  // no answer at all is no
    return answer[0] == '\n' || answer[0] == 'y' || answer[0] == 'Y';
}

int setparam_yn() {
    host::out_write(text::confirm_parameters);
    return yn_ck();
}

void disp_cmds() {
    host::out_write(text::command_list_head);
    if (Build->move_command) host::out_write(text::command_list_move);
    host::out_write(text::command_list_tail);
}

void dos_in() {
    host::out_write(Build->dos_notice);
    host::out_flush();
    host::run_shell();  // a shell that cannot start ends the command the same way, silently
}

std::uint16_t kcmd(const char* str) {
    host::out_write("*Pause\n");
    param_ck(str);
    if (param_str[0][0] != '\0') {
        host::out_bytes(param_str[0]);  // the operator's bytes, in the terminal's encoding already
        host::out_write("\n");
    } else {
        host::out_write("Hit any key\n");
    }
    host::out_flush();
    // With no keyboard no key can ever come: the pause ends as a user break instead of hanging.
    while (!host::key_waiting()) {
        if (!host::have_keyboard()) return result::user_break;
        host::delay_ms(key_poll_ms);
    }
    const int key = host::key_read();
    return (key == escape_byte || key < 0) ? result::user_break : result::quiet_end;
}

std::uint16_t zcmd() {
    host::out_write("\a");
    return result::quiet_end;
}
