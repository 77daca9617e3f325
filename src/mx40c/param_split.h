// The parameter splitter of every handler: the text after a command's letters into the four fields
// of param_str. Defined with the dispatcher (cmdproc.cpp), which runs the handlers.
#pragma once

#include <cstddef>

// The parameters of the command being run: four fields of at most 79 characters.
extern char param_str[4][80];

// Splits a handler's parameter text at ',' and the line end into param_str (first word of each field)
// and returns the number of fields found, also those that did not fit.
int param_ck(const char* cmdp);
// True when the first word of field `field` (0 to 3) of the last param_ck was longer than a field
// holds: param_str has it cut to what fits.
bool param_cut(int field);
// The blanks typed before the first word of field `field` (0 to 3) of the last param_ck: they count
// towards the 79 characters a field holds.
std::size_t param_blanks(int field);
// The length of that first word as typed, whole, where param_str may hold it cut.
std::size_t param_word_size(int field);

// The first character of str that is not a blank; with str2, also copies the text from there on.
char* space_cut(char* str, char* str2);
