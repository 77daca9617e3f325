// Upload: a file streamed from the disk into the unit's buffer RAM.
//
//   comu_load     the load request, the unit's readiness, the stream, the result
//   send_hexfile  Intel HEX lines as the text file holds them
//   send_sfile    Motorola S lines, each with CR LF
//   send_binfile  exactly the announced count of a binary file's bytes
//
// Results are the codes of results.h; nothing here prints a failure. The progress and clearing lines
// go straight to the console, the success line ("OK: Load = ...") to standard output, and the text
// cursor is switched off for the stream and on again on every way out (cursor.h). A load that stops
// because of its file says why in Load_fault, for the load command to show with the file's name.
//
// The records are not checked by the controller: the unit reads them and speaks only to report a
// problem or, once it has taken the end record (or the announced count of bytes), its final reply.
// The controller looks only at a text line's record type, to know where the data end. A text file
// goes out up to its end record and no further: what follows is read but never sent, so that
// another file's records or a command written after the end record cannot reach the unit as
// requests. A text file that ends without an end record may have been cut short anywhere and is
// refused, unless it is Motorola S whose last record counts the data records sent (S5 or S6, as
// srec_cat writes it): that one gets the end record its data call for (S9, S8 or S7 by the widest
// data record sent, S1, S2 or S3, with address 0), since the unit waits for it. A file with no
// record at all gets none. A binary load sends exactly the count it announced, never more.
//
// A load is of one version of its file: a regular file that changes while it loads (its size, the
// file its name stands for, its data or its attributes, against what they were when the load
// began) or gives fewer bytes than it held then ends the load before the unit has its end (the end
// record, the last two bytes), or, where the unit has answered already, before the success line.
//
// A reply that comes while file data remain ends the stream as a problem; once the end record or the
// last byte has gone out, whatever the unit says is its final reply, even when it was already waiting
// at the look right after that line or byte. ESC is looked at only while file data remain: once they
// have gone out whole, the final reply decides. A binary stream stops looking at ESC one byte earlier
// still: the unit counts the bytes, and an ESC in the place of the last one would be taken as that
// byte.
//
// An upload that fails while the unit is still inside it (a line or byte that does not go out, a
// reply that does not come whole, the file given up on before its end) is cancelled with
// cancel_transfer (mx40same.h), so that the unit takes the next request as a request and not as
// data; so is a request whose readiness reply does not come, which the unit may have taken. The
// result stays that of the failure. The unit is no longer inside once a whole line of its own has
// come (its final reply, or a problem it reports during the stream: it ends the upload itself), or
// once the operator's ESC has gone out; a line that has gone is not sent the cancel.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mx40c/transfer_form.h"  // Hexbuf, TransferForm

// Why the last load stopped because of its file, in words that follow the file's name on the line the
// load command shows before the error ("line 261 follows the end record; ..."); empty when it did not.
// comu_load empties it first.
extern char Load_fault[320];

// The name the load's file was opened under, when the load command knows it (empty otherwise): the
// load looks again at the end whether the name still stands for the file it reads.
extern char Load_name[80];

// The count a Motorola S5 or S6 record carries, when `line` is one whole such record (its length,
// digits and check sum right; blanks around it and its LF allowed); false for any other line.
bool motorola_count(const char* line, std::uint32_t* count);

// `form` is the file's form (the request LH, LS or LB); `fp` the open file (read from its start, binary
// stream); `offset` the load offset. LB: `file_not_found` for an empty file, `no_buffer_access` when the
// offset is not below the file's size, both before anything is sent; the request then announces the size in
// decimal. `send_failure` when the request does not go out, `reply_failure` without a readiness reply,
// `refused(status)` when that is not 01. Then the stream's result: 0 becomes `quiet_end` (the success line
// has been printed).
std::uint16_t comu_load(TransferForm form, std::FILE* fp, std::uint32_t offset);

// The streams. 0 after the success line, else: `send_failure` a line or byte did not go out; `not_a_record`
// (Intel HEX) a line that does not begin with ':', not sent, the lines before it sent; the unit speaking
// during the stream: `checksum_error` and `no_buffer_access` for those statuses (text), `refused(status)` for
// any other status (for binary every status), `reply_failure` for a reply that does not arrive whole; ESC:
// the result of cancel_ck; the final reply: `reply_failure` when none comes, 13, 30 (text) and 34 as
// `no_buffer_access`, `checksum_error` and `user_break`, `refused(status)` for any other status. Text: once
// the final reply is 00, a line after the end record that holds more than blanks is `not_a_record` with
// Load_fault naming its line, as is (Intel HEX) any line there; a final reply other than 00 is the result
// whatever follows. The success line counts the lines read from the file, the blank lines after the end
// record included, an added end record not. `file_not_found` with Load_fault for a file that cannot be read
// any more (text or binary), a binary file that ends before the count `filesize` that the request announced,
// a file that changed during the load, and a text file with records but without its end record (Motorola S
// with a matching count aside); nothing more is sent then.
std::uint16_t send_hexfile(std::FILE* fp);
std::uint16_t send_sfile(std::FILE* fp);
std::uint16_t send_binfile(std::FILE* fp, std::uint32_t filesize);
