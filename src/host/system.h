// The host itself: locale and language, the Windows check, signals and the ways out, the shell.
#pragma once

namespace host {

// Language and encoding, decided from LC_ALL, then LC_MESSAGES, then LANG (the first that is set and
// not empty), without needing the locale to be installed.
bool locale_is_japanese();  // a Japanese locale, or a Shift-JIS / CP932 codeset
bool locale_is_cp932();     // codeset Shift-JIS, SJIS or CP932
void apply_locale_encoding();  // set_output_encoding from locale_is_cp932()

// The Windows DOS-box query: always a plain host on Linux (0). Tests may set what it answers.
int windows_query();
void set_windows_query_for_test(int value);

// Ways out. The cleanup (closing the serial line) runs once, then the terminal is restored, on a
// normal end, on exit status 1, on SIGTERM, SIGHUP and on SIGINT before it is ignored.
void set_cleanup(void (*cleanup)());
void signals_install();  // at start-up
void ignore_interrupt();  // from here on SIGINT (Ctrl-C) is ignored
[[noreturn]] void exit_program(int status);

// The ! command: COMSPEC if set, else SHELL, else /bin/sh, with the terminal in its normal mode;
// waits for it. False when it could not be started.
bool run_shell();

}  // namespace host
