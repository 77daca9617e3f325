// Cancel: the Escape key while the unit works, and the exchange that breaks the unit's work off.
//
// The keyboard is polled from the main flow only, never waited on. ESC (27) is the one break key. A
// cursor or function key comes from the host keyboard as two codes, 0 and then its own code; the 0
// looks like "no key" and the code is an ordinary key, so such a key never cancels.
//
//   get_keybuff   the code of one waiting key, 0 when none; never waits
//   init_keybuff  throws every waiting key away
//   user_break    1 when the key taken is ESC; any other key is thrown away with all typed after it
//   send_cancel   the byte ESC to the unit
//   cancel_ck     the whole cancel exchange, with the unit's answer as the result
//   cancel_transfer  ESC to a unit inside a transfer (an upload that failed, a text save), and its
//                 answer
//   cancel_answer the unit's answer to an ESC sent during a transfer, records in flight thrown away
//   download_cancel_answer  the same for a save: as long as the data on their way take, then one
//                 driver's wait for a late 34
//   cancel_download  ESC to a unit that is sending a save's records, and its answer
//
// The answer to the cancel of an upload is awaited for a bounded time, whatever the driver's own
// wait for a byte: about a second of a quiet line ends it (in mxc_nec the driver's wait of 2 s for
// one byte), and so do 4 s in all while the unit keeps sending. A unit that never answers costs that
// second, not ten of the driver's waits. The answer to the cancel of a save waits as the cancel of
// an operation does: the data still on their way are thrown away, however long they take (at
// 9600 bit/s the 4 KiB a pty or an adapter may hold take 4.3 s), and then the 34 has one driver's
// wait to come, as a unit that acknowledges late needs.
#pragma once

#include <cstdint>

std::uint16_t get_keybuff();
void init_keybuff();
// Looks at one key: 1 for ESC; 0 for no key; for any other key pauses 20 ms, throws away every key
// waiting then (an ESC typed right behind it too) and gives 0.
int user_break();
// 1 when the byte went out, 0 when it did not (no caller looks: the read after it then fails).
int send_cancel();
// Sends ESC without discarding what the unit has already sent, then reads one line (limit 20, one
// attempt with the driver's wait). Its status 34 gives `user_break`; any other status `refused(status)`
// (an answer to the broken-off request that was already on its way reads as that); no
// complete line `reply_failure`.
std::uint16_t cancel_ck();

// Reads the unit's answer after an ESC sent during a transfer, until the acknowledgement 34 comes,
// the line is quiet (no byte for about a second; mxc_nec: its driver's wait), 4 s have passed in all,
// or ten lines that are neither a record nor a status have come. Records still in flight (lines
// beginning with ':' or 'S') are data to throw away, as is the first line when `rest_of_a_line` says
// that what came before was thrown away in the middle of a line (unless that line is the 34 itself,
// from a unit that drops the rest of the record it was sending); a status line other than 34 is
// noted and the reading goes on, since the 34 may still follow it; a line that is neither counts as
// one of the ten tries. A status line is two hexadecimal digits with at most 16 characters more (the
// 20 of a reply line with its CR LF). Everything received is thrown away at the end. `user_break` when
// acknowledged; otherwise the last status read, where 00 and FDh (which would read as success)
// become `refused(status)`; `reply_failure` when no status line came.
std::uint16_t cancel_answer(bool rest_of_a_line);

// Reads the unit's answer after an ESC sent during a save, for as long as what was on its way still
// comes: records (lines beginning with ':' or 'S') are data to throw away however long they take, as
// are the first line when `rest_of_a_line` says that what came before was thrown away in the middle
// of a line, and, with `raw_bytes` (a binary save), every line until the line has once been quiet
// for about a second; the 34 itself is found among them all the same. A quiet moment inside a line
// ends what was on its way there: the line begins again with the byte after it, so that a late 34
// after a stream that stopped in the middle of a line is found. Each byte is waited for as the
// driver waits for a reply byte (mxc_ibm 32.8 s, mxc_nec its BIOS wait), so once the line is quiet
// the 34 has that one wait to come, however late the unit answers. Every other
// line, a status other than 34 included, is one of ten tries; a status is noted and the reading goes
// on, since the 34 may still follow it. Everything received is thrown away at the end. `user_break` when
// acknowledged; otherwise the last status read, where 00 and FDh become `refused(status)`;
// `reply_failure` when no status line came.
std::uint16_t download_cancel_answer(bool rest_of_a_line, bool raw_bytes);

// Stops a unit that is sending a save's records: throws away what has come, sends ESC and reads the
// answer with download_cancel_answer (the first line being the rest of one when the bytes thrown away
// ended inside it). `reply_failure` at once when the ESC did not go out.
std::uint16_t cancel_download();

// Stops a unit that is inside a transfer: throws away what has come, sends ESC and reads the answer
// with cancel_answer (the first line being the rest of one when the bytes thrown away ended inside
// it). `reply_failure` at once when the ESC did not go out (the driver has said why when the line has gone).
std::uint16_t cancel_transfer();
