// Download: a range of the unit's buffer RAM streamed into a disk file as Intel HEX, Motorola S or
// binary data, and the cancel handshake of the binary stream.
//
//   comu_save     the save request and the stream, with its result
//   recv_hexfile  Intel HEX records, one a line
//   recv_sfile    Motorola S records, one a line
//   recv_binfile  raw bytes, written in chunks of 2048
//   do_cancel     ESC to a unit that is sending records, and its acknowledgement
//   do_cancel2    ESC to a unit that is sending raw bytes, and its acknowledgement
//
// The unit produces the records; they are written as they come, each with CR LF, and only their
// first characters are looked at. Results are the codes of results.h; nothing here prints a
// failure. The progress lines and the clearing line of a failure go straight to the console, the
// success line ("OK: Save = ...") to standard output, and the text cursor is off for the stream and
// on again on every way out (cursor.h).
//
// The success line is printed only once the file has all the data on its disk (flushed, and synced
// where the file can be): a disk that cannot take them is found before it, and the result is `disk_full`
// (disk full) at once. Once the unit has sent the last record or byte it has finished, so a write
// that fails from then on (the last record or chunk, the flush, the sync) is `disk_full` without a
// cancel: an ESC would go to an idle unit, which need not answer it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mx40c/transfer_form.h"

// `form` is the file's form (the request SH, SS or SB); `fp` the output file, open for writing (binary
// stream); sadd is not above eadd. `send_failure` when the request does not go out; otherwise the stream's
// result, 0 becoming `quiet_end`. The caller closes the file.
std::uint16_t comu_save(TransferForm form, std::FILE* fp, std::uint32_t sadd, std::uint32_t eadd,
                        std::uint32_t offset);

// The text streams, up to the last record (Intel HEX 01; S7, S8, S9), which is written too. 0 after
// the success line; `reply_failure` when a line does not come (or, in mxc_ibm, is longer than 540
// characters), and when the driver has dropped received bytes (rs_lost: a unit that ignored RTS),
// which is found before the next record is written, the unit then being stopped with do_cancel
// and its answer not looked at; a status line in place of a record: `checksum_error` for 30,
// `refused(status)` for any other status; a write that fails: `disk_full` when the unit acknowledges the
// cancel, else the result of do_cancel (the write of the last record: `disk_full` at once); ESC: the result
// of do_cancel (`user_break` when acknowledged). An ESC that comes with the last record is not looked at: the
// transfer is complete.
std::uint16_t recv_hexfile(std::FILE* fp);
std::uint16_t recv_sfile(std::FILE* fp);

// Receives `bytes` raw bytes. Each byte is waited for as the program reads bytes (in mxc_ibm about
// one second of 1-ms looks, in mxc_nec the driver's wait); one that does not come gives `reply_failure`, the
// whole chunks before it written. Bytes the driver dropped give `reply_failure` too, before the chunk they
// fell in is written, the unit being stopped with do_cancel2. RTS is dropped while a chunk is written and
// raised again on every way out. A write that fails: `disk_full` when the unit acknowledges the cancel, else
// do_cancel2's result (the write of the last chunk: `disk_full` at once); ESC, looked at after each chunk:
// do_cancel2's result.
std::uint16_t recv_binfile(std::FILE* fp, std::uint32_t bytes);

// Stops a unit that is sending records: cancel_download (mx40same.h), whose answer reading throws
// away the records still in flight however long they take, and then gives a late 34 one driver's
// wait.
std::uint16_t do_cancel();

// Stops a unit that is sending raw bytes: RTS up, what has come discarded, ESC, 100 ms, everything
// that came meanwhile discarded, ESC again, then the answer as download_cancel_answer reads it
// (mx40same.h), the bytes still on their way taken as data.
std::uint16_t do_cancel2();
