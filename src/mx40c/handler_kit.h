// What the command handlers have in common, written once:
//
//   upper          a to z in capitals, every other byte as it is (command and format letters,
//                  mode letters, the file name as shown)
//   show_wait      "WAIT\r" on the console while the unit works
//   at_prompt      whether the operator is at the prompt (questions are asked only there)
//   confirmed_by   the confirmation of a command, asked only when the operator is at the prompt
//   number_param   a field of param_str that is empty (the command's default) or a hexadecimal
//                  number of at most so many digits
//   address_param  the same for an address of the device or buffer commands (5 digits)
#pragma once

#include <cstdint>

// The digits of an address field and of an offset field (a file command's load or save offset).
constexpr int address_digits = 5;
constexpr int offset_digits = 8;

// ASCII a to z in capitals, whatever the locale; every other byte as it is.
char upper(char c);

// "WAIT\r" on the console, overwritten by the result once the unit has answered.
void show_wait();

// True when the commands are typed at the prompt (run mode 0, run_mode.h), false while they come
// from the command line or a response file.
bool at_prompt();

// True when the command may go on: always outside the prompt; at the prompt when the
// operator answers `ask` (setparam_yn, or a question of the handler's own) with yes (1).
bool confirmed_by(int (*ask)());

// False for a malformed field (not 1 to `digits` hexadecimal digits); otherwise *value is the
// field's number, or `fallback` for an empty field.
bool number_param(const char* field, int digits, std::uint32_t fallback, std::uint32_t* value);
inline bool address_param(const char* field, std::uint32_t fallback, std::uint32_t* value) {
    return number_param(field, address_digits, fallback, value);
}
