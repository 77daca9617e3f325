// A fixture for the shell: recording console, scripted keyboard, the event clock, the serial double,
// recording command handlers and every piece of program-wide state back at its start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/system.h"
#include "ibm/ibm_build.h"
#include "mx40c/build.h"
#include "mx40c/command_table.h"
#include "mx40c/comunic.h"
#include "mx40c/msgs.h"
#include "mx40c/shell.h"
#include "pc98/nec_build.h"
#include "serial_double.h"
#include "support/host_doubles.h"
#include "support/screen_texts.h"

namespace shell_test {

// What every recording handler returns, and the hook a test may run inside a handler.
inline std::uint16_t handler_result = 0;

inline std::uint16_t record(const std::string& name, const char* text) {
    serial_double::events().push_back(name + " " + text);
    return handler_result;
}

// The stand-in for every handler of a command that uses the link: records the handler's name (with
// the command letter, where the handler is handed it) and the text it was handed.
inline std::uint16_t record_call(const Command& command, const char* text) {
    std::string name = command.handler;
    if (command.hands == Hands::letter_and_text) name += std::string(" ") + command.letters[0];
    return record(name, text);
}

// Every entry of the command table that uses the link, with the recorder in its handler's place.
inline void record_link_commands() {
    for (Command& command : command_table)
        if (command.dispatch == Dispatch::link) command.run = record_call;
}

// Stand-ins for the two programs' functions, whose ports open and close as logged events: the
// programs' own functions (ibm/ibm_build.cpp, pc98/nec_build.cpp) open their drivers, which these
// tests replace with the serial double. The PC-9801 program's port stays open here.
inline std::int16_t port_option_seen = -1;
inline std::int16_t port_option = 0;
inline std::uint16_t bps_seen = 0;
inline bool open_fails = false;

inline bool fake_open() {
    serial_double::events().push_back("open");
    port_option_seen = port_option;
    bps_seen = Bps;
    return !open_fails;
}
inline void fake_close() {
    serial_double::events().push_back("close");
}
inline int english() {
    return 1;
}
inline int japanese() {
    return 0;
}

inline int nec_baud(const char* str) {
    serial_double::events().push_back(std::string("baud ") + str);
    return std::string(str) == "19200" ? 1 : 0;
}

// The programs' own ways, with the stand-ins in place of their functions.
inline constexpr BuildTable ibm_table = [] {
    BuildTable table = ibm_ways;
    table.is_usmode = english;
    table.open_port = fake_open;
    table.close_port = fake_close;
    table.change_baud = change_baud_bps;
    table.port_option = &port_option;
    return table;
}();

inline constexpr BuildTable nec_table = [] {
    BuildTable table = nec_ways;
    table.open_port = fake_open;
    table.change_baud = nec_baud;
    return table;
}();

// The command list of each program.
inline const std::string& ibm_list = screen::ibm_list;
inline const std::string& nec_list = screen::nec_list;

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell_reset();
        Build = &ibm_table;
        link_state_reset();
        serial_double::reset();
        host::set_windows_query_for_test(0);
        record_link_commands();
        handler_result = 0;
        port_option_seen = -1;
        port_option = 0;
        bps_seen = 0;
        open_fails = false;
    }
    void TearDown() override {
        commands_reset();
        shell_reset();
        link_state_reset();
        host::set_windows_query_for_test(0);
    }

    std::vector<std::string>& events() { return serial_double::events(); }
    std::string out() { return console.out(); }
    std::string err() { return console.err(); }

    testing_host::ConsoleGuard console_guard;
    testing_host::KeyboardGuard keyboard_guard;
    serial_double::EventClockGuard clock_guard;
    testing_host::RecordingConsole& console = console_guard.console;
    testing_host::ScriptedKeyboard& keyboard = keyboard_guard.keyboard;
};

}  // namespace shell_test
