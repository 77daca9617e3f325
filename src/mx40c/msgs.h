// Result codes and the messages that show them, the critical-error handler, the title line.
#pragma once

#include <cstdint>

#include "mx40c/texts.h"

// Message language: 1 English, 0 Japanese. Set once at start-up.
extern int bUSMODE;
// 1 after a critical error whose message has not been shown yet; harderr_buf holds its text and line end.
extern int Handerr_f;
extern char harderr_buf[64];
// The texts of the DOS critical-error codes 00h..0Fh.
extern const char* const perrcode[16];

// Shows the result of a command: the critical error when one is pending, else the code's message.
void return_code(std::uint16_t ret);
void error_msg(const char* str);   // "ERROR: " and str on standard error
void ferror_msg(const char* str);  // "FERROR: " and str on standard error
void debug_msg(const char* str);   // str between the colour escape sequences on standard output
void title_msg();

// The critical-error hook: records the text of code errval & 0Fh and sets Handerr_f; answers 3 (fail).
int handler(int errval);

// The error-class text of a result code's high byte in the current language ("Code not found." for
// a class without a text of its own).
const char* class_text(std::uint8_t high);

// The text of the current language: English when bUSMODE is 1, else Japanese.
const char* in_language(const text::TwoLanguages& text);

// Puts the message state back to its start (for tests): English, nothing pending.
void msgs_reset();
