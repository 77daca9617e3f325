// A small program on the host layer for the terminal tests: it puts the terminal in command mode and
// leaves by the way its argument names, so a test can look at the terminal afterwards.
//
//   term_helper MODE
//     exit0 | exit1   "READY\n", then exit_program(0 or 1) after the key 'q'
//     return          "READY\n", then returns from main after the key 'q'
//     wait            "READY\n", then reads keys until a signal ends it (SIGINT still ends it)
//     ignore          as wait, but SIGINT is ignored first; the key 'q' ends it with status 0
//     keys            "READY\n", then prints each key code read ("27\n", "0 72\n" as "0\n72\n") until 'q'
//     line            command mode, then one in_line read, printed as "LINE[...]\n", then 'q' as exit0
//     shell           run_shell with the terminal in command mode, then "BACK\n" and 'q' as exit0
// The normal cleanup prints "CLEANUP\n", the signal cleanup "SIGNAL CLEANUP\n" (with write(2), which
// a signal handler may use).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/keyboard.h"
#include "host/system.h"

namespace {

void say(const char* text) {
    ssize_t ignored = ::write(1, text, std::strlen(text));
    (void)ignored;
}

void cleanup() {
    say("CLEANUP\n");
}
void signal_cleanup() {
    say("SIGNAL CLEANUP\n");
}

void until_q() {
    for (;;) {
        int k = host::key_read();
        if (k == 'q' || k < 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    host::set_cleanup(cleanup);
    host::set_signal_cleanup(signal_cleanup);
    host::signals_install();
    if (mode == "ignore") host::ignore_interrupt();
    host::term_command_mode();

    if (mode == "line") {
        host::out_write("PROMPT>");
        char buf[130];
        bool got = host::in_line(buf, sizeof buf);
        host::out_printf("LINE[%s]\n", got ? buf : "(end)");
        host::out_flush();
        until_q();
        host::exit_program(0);
    }
    if (mode == "shell") {
        bool started = host::run_shell();
        host::out_printf("BACK %s\n", started ? "started" : "not started");
        host::out_flush();
        until_q();
        host::exit_program(0);
    }

    host::out_write("READY\n");
    host::out_flush();
    if (mode == "exit0" || mode == "exit1") {
        until_q();
        host::exit_program(mode == "exit0" ? 0 : 1);
    }
    if (mode == "return") {
        until_q();
        host::out_flush();
        return 0;
    }
    if (mode == "keys") {
        for (;;) {
            int k = host::key_read();
            host::out_printf("%d\n", k);
            host::out_flush();
            if (k == 'q' || k < 0) host::exit_program(0);
        }
    }
    if (mode == "wait" || mode == "ignore") {
        until_q();
        host::exit_program(0);
    }
    host::err_write("term_helper: unknown mode\n");
    host::exit_program(2);
}
