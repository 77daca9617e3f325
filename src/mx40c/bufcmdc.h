// The buffer commands: BS sets the buffer start address, BT the buffer type of 16-bit data (Even =
// Low or High), C clears buffer RAM, D dumps it, M copies a range of it (where the program's table
// has the command). None needs a selected device. Each handler takes the text after its letters
// (line end included; ccmd takes none), prints its heading, and returns a result code (by its name in
// results.h): `parameter_count_error` for a wrong number of fields, `parameter_error` for a bad type
// letter, `address_error` for a malformed or impossible address, all before anything is sent; `quiet_end`
// after its own "OK: " line or a declined confirmation; otherwise the request's own result.
#pragma once

#include <cstdint>

// BS [address]: a hexadecimal address of at most 5 digits becomes Buf_set_sadd at once and is sent;
// anything else is ignored and nothing is sent. Then "OK: start address = %05lX".
std::uint16_t bs_cmd(const char* str);
// BT [L or H]: sends the type named by the first letter (either case) and keeps it once the unit took
// it; then "OK: Even = Low" or "High".
std::uint16_t bt_cmd(const char* str);
// C: clears buffer RAM without asking.
std::uint16_t ccmd();
// D [start][,end]: rows of 16 cells from start (default 0) to end (default 7FFFF), one request per
// row, ESC looked at before each (`user_break` ends the dump, the row begun left unfinished). The character
// column shows 20h..7Fh as they are (and A0h..DFh as katakana where the table says so), others as
// ".". A fetch that fails ends the dump with its result. 0 when the whole range was shown.
std::uint16_t dcmd(const char* str);
// M start,end,destination: copies buffer start..end to destination after confirmation at the prompt;
// exactly three fields, end and destination given, start not above end.
std::uint16_t mcmd(const char* str);
