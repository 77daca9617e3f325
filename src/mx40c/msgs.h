// Result codes and the messages that show them, a pending critical error among them, the title line.
#pragma once

#include <cstdint>

#include "mx40c/critical_error.h"  // Handerr_f, harderr_buf
#include "mx40c/texts.h"

// Message language: 1 English, 0 Japanese. Set once at start-up.
extern int bUSMODE;

// Shows the result of a command: the critical error when one is pending, else the code's message.
void return_code(std::uint16_t ret);
void error_msg(const char* str);   // "ERROR: " and str on standard error
void ferror_msg(const char* str);  // "FERROR: " and str on standard error
void debug_msg(const char* str);   // str between the colour escape sequences on standard output
void title_msg();

// The error-class text of a result code's high byte in the current language ("Code not found." for
// a class without a text of its own).
const char* class_text(std::uint8_t high);

// The text of the current language: English when bUSMODE is 1, else Japanese.
const char* in_language(const text::TwoLanguages& text);

// Puts the message state back to its start (for tests): English, nothing pending.
void msgs_reset();
