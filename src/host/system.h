// The host itself: locale and language, the Windows check, signals and the ways out, the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace host {

// The first call of every program's main: each of standard input, output and error that the program
// was started without (`mxc_ibm >&-`) is opened on /dev/null (read-only: writes to it still fail,
// and status_after_output reports them), before anything else opens a file.
// Otherwise the serial port or the trace would be given descriptor 1 or 2, and what the program
// prints would go down the line to the unit as requests. A program that cannot open /dev/null ends
// at once with status 1.
void open_missing_standard_descriptors();

// Language and encoding, decided from LC_ALL, then LC_MESSAGES, then LANG (the first that is set and
// not empty), without needing the locale to be installed.
bool locale_is_japanese();     // a Japanese locale, or a Shift-JIS / CP932 codeset
bool locale_is_cp932();        // codeset Shift-JIS, SJIS or CP932
void apply_locale_encoding();  // set_output_encoding from locale_is_cp932()
// The same decisions on one locale name ("ja_JP.SJIS", "en_US.UTF-8", "C"), and the name that
// decides: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty ("" when none is).
bool locale_name_is_japanese(std::string_view name);
bool locale_name_is_cp932(std::string_view name);
std::string locale_name();

// The Windows DOS-box query: always a plain host on Linux (0). Tests may set what it answers.
int windows_query();
void set_windows_query_for_test(int value);

// Ways out. exit_program runs the cleanup (closing the serial line) once, restores the terminal and
// exits with the status. SIGTERM, SIGHUP, SIGQUIT, SIGPIPE (output into a pipe nobody reads any
// more) and SIGINT (until ignore_interrupt) run the signal cleanup once, restore the terminal and
// end the program by that same signal, so the parent sees how it ended. A signal can arrive on any
// thread in the middle of anything, so the signal cleanup must be async-signal-safe (tcsetattr and
// close on saved values, no locks, no joins, no allocation); when none is set only the terminal is
// restored, and the kernel closes every file the program held, the serial port among them. SIGTSTP
// restores the terminal and stops; SIGCONT puts command mode back when it was on and the program is
// in the foreground. Leaving main or calling exit restores the terminal too.
void set_cleanup(void (*cleanup)());
void set_signal_cleanup(void (*cleanup)());
// What a fatal signal writes last, after the signal cleanup (the trace's last lines), with the
// signal's number; async-signal-safe as the cleanup is. nullptr: nothing.
void set_signal_record(void (*record)(int sig));
// A file that a fatal signal removes on its way out, before anything else: a save's new file that
// is not complete yet (host/files.h). The path is copied (one longer than PATH_MAX is not kept);
// nullptr: none. Only one at a time.
void set_signal_unlink(const char* path);
void signals_install();   // at start-up, before any thread is started
void ignore_interrupt();  // from here on SIGINT (Ctrl-C) is ignored
[[noreturn]] void exit_program(int status);
// Starts `body` on a thread of its own that takes no signal sent to the process (SIGTERM, SIGTSTP,
// SIGCONT, ...), so that the ways out always run on the main thread and never interrupt a receive
// thread or the simulated unit in the middle of its work. Every helper thread starts here.
std::thread signal_quiet_thread(std::function<void()> body);

// The ! command: COMSPEC if set, else SHELL, else /bin/sh, with the terminal in its normal mode;
// waits for it. False when it could not be started. Standard output is flushed first; the child
// gets the program's environment and the default handling of every signal.
bool run_shell();
std::string shell_program();  // the program run_shell starts

}  // namespace host
