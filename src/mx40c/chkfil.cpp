// The download's streams (their contract is in chkfil.h): one loop for the two text forms, chunks of
// 2048 bytes for binary, and the cancel of each.
#include "mx40c/chkfil.h"

#include <algorithm>
#include <cstring>

#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/textfile.h"
#include "mx40c/build.h"
#include "mx40c/comunic.h"
#include "mx40c/cursor.h"
#include "mx40c/mx40same.h"
#include "mx40c/progress.h"
#include "mx40c/reply_fields.h"
#include "mx40c/results.h"
#include "mx40c/serial.h"
#include "mx40c/transfer_form.h"

namespace {

constexpr int record_limit = sizeof Hexbuf;
constexpr std::uint32_t chunk_size = 2048;
constexpr unsigned byte_wait_ms = 1000;  // 1001 looks with 1-ms pauses between them
constexpr unsigned cancel_pause_ms = 100;
constexpr const char* binary_clearing_line = "                       \r";  // 23 blanks

// A text line that is a record of its form; any other line is a status reply.
bool is_record(const char* line, TransferForm form) {
    return line[0] == (form == TransferForm::intel_hex ? ':' : 'S');
}

// The end-of-file record: Intel HEX type 01 (its ninth character), Motorola S7, S8 or S9.
bool is_last_record(const char* line, TransferForm form) {
    if (form == TransferForm::intel_hex) return std::strlen(line) >= 9 && line[8] == '1';
    return line[1] == '7' || line[1] == '8' || line[1] == '9';
}

// A status line that came in place of a record.
std::uint16_t status_instead_of_record(char* line) {
    ReplyFields fields(line);
    const std::uint8_t status = take_status(fields);
    return status == result::checksum_error ? status : result::refused(status);
}

// A failed write is a full disk once the unit has stopped; otherwise the handshake's result.
std::uint16_t disk_full_after(std::uint16_t cancelled) {
    return cancelled == result::user_break ? result::disk_full : cancelled;
}

// A stream in which the driver has dropped bytes since `lost_before`: the unit kept sending while
// the receive buffer was full. What was taken before the loss came whole; what comes now may not.
bool bytes_lost(unsigned long lost_before) {
    return rs_lost() != lost_before;
}

// One record and its line end into the file. A named pipe whose reader has gone fails the write, as
// a full disk does, instead of ending the program.
bool write_record(std::FILE* fp, const char* record, bool pipe) {
    host::PipeSignalHeld held(pipe);
    return host::text_write(fp, record) && host::text_write(fp, "\n");
}

// A chunk of raw bytes into the file, the same way.
bool write_chunk(std::FILE* fp, const std::uint8_t* chunk, std::uint32_t n, bool pipe) {
    host::PipeSignalHeld held(pipe);
    return host::binary_write(fp, chunk, n);
}

// The unit, still sending, is stopped; the stream is a communication error whatever it answers.
std::uint16_t overrun() {
    do_cancel();
    return result::reply_failure;
}

// The same for the raw byte stream.
std::uint16_t overrun_of_raw_bytes() {
    do_cancel2();
    return result::reply_failure;
}

std::uint16_t recv_textfile(std::FILE* fp, TransferForm form) {
    const unsigned long lost_before = rs_lost();
    const bool pipe = host::raises_pipe_signal(fp);
    std::uint32_t line = 1;
    std::uint16_t r = 0;
    cursoff();
    for (;;) {
        if (serial_result::failed(rs_inps(Hexbuf, record_limit))) {
            r = result::reply_failure;
            break;
        }
        if (bytes_lost(lost_before)) {
            r = overrun();
            break;
        }
        host::con_printf("Save = %10ld line\r", static_cast<long>(line));
        transfer_progress(ProgressCount::lines, line);
        ++line;
        if (!is_record(Hexbuf, form)) {
            r = status_instead_of_record(Hexbuf);
            break;
        }
        const bool last = is_last_record(Hexbuf, form);
        if (!write_record(fp, Hexbuf, pipe)) {
            r = last ? result::disk_full : disk_full_after(do_cancel());
            break;
        }
        if (last) break;
        if (user_break() == 1) {
            r = do_cancel();
            break;
        }
    }
    if (r == 0 && !host::save_commit(fp)) r = result::disk_full;
    if (r == 0) {
        host::out_printf("OK: Save = %10ld line\n", static_cast<long>(line - 1));
    } else {
        host::con_write(clearing_line);
    }
    curson();
    return r;
}

// Fills `chunk` with `n` bytes of the stream; false when one did not come. What is waiting is taken
// in one go; each byte that is not yet there is waited for as the stream waits for a byte.
bool receive_chunk(std::uint8_t* chunk, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n;) {
        i += rs_getn(chunk + i, n - i);
        if (i == n) break;
        const unsigned byte = stream_byte(byte_wait_ms);
        if (serial_result::failed(byte)) return false;
        chunk[i++] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

}  // namespace

std::uint16_t recv_hexfile(std::FILE* fp) {
    return recv_textfile(fp, TransferForm::intel_hex);
}

std::uint16_t recv_sfile(std::FILE* fp) {
    return recv_textfile(fp, TransferForm::motorola_s);
}

std::uint16_t recv_binfile(std::FILE* fp, std::uint32_t bytes) {
    const unsigned long lost_before = rs_lost();
    const bool pipe = host::raises_pipe_signal(fp);
    std::uint8_t dbuf[chunk_size];
    std::uint32_t bytes_written = 0;
    std::uint16_t r = 0;
    cursoff();
    while (bytes > 0) {
        const std::uint32_t n = std::min(bytes, chunk_size);
        if (!receive_chunk(dbuf, n)) {
            r = result::reply_failure;
            break;
        }
        if (bytes_lost(lost_before)) {
            r = overrun_of_raw_bytes();
            break;
        }
        bytes -= n;
        rs_rts(0);  // the unit holds back while the disk is busy
        if (!write_chunk(fp, dbuf, n, pipe)) {
            r = bytes == 0 ? result::disk_full : disk_full_after(do_cancel2());
            break;
        }
        rs_rts(1);
        if (user_break() == 1) {
            r = do_cancel2();
            break;
        }
        bytes_written += n;
        host::con_printf("Save = %ld byte\r", static_cast<long>(bytes_written));
        transfer_progress(ProgressCount::bytes, bytes_written);
    }
    rs_rts(1);
    if (r == 0 && !host::save_commit(fp)) r = result::disk_full;
    if (r == 0) {
        host::out_printf("OK: Save = %ld byte\n", static_cast<long>(bytes_written));
    } else {
        host::con_write(binary_clearing_line);
    }
    curson();
    return r;
}

std::uint16_t do_cancel() {
    return cancel_download();
}

std::uint16_t do_cancel2() {
    rs_rts(1);  // a failed write leaves RTS down, and the unit could not send its answer
    rs_throw();
    send_cancel();
    host::delay_ms(cancel_pause_ms);
    while (rs_len() > 0) rs_throw();
    send_cancel();
    return download_cancel_answer(false, true);
}

std::uint16_t comu_save(TransferForm form, std::FILE* fp, std::uint32_t sadd, std::uint32_t eadd,
                        std::uint32_t offset) {
    const bool binary = form == TransferForm::binary;
    char request[48];
    if (binary) {
        std::snprintf(request, sizeof request, "S%c%lX,%lX\r\n", form_letter(form),
                      static_cast<unsigned long>(sadd), static_cast<unsigned long>(eadd));
    } else {
        std::snprintf(request, sizeof request, "S%c%lX,%lX,%lX\r\n", form_letter(form),
                      static_cast<unsigned long>(sadd), static_cast<unsigned long>(eadd),
                      static_cast<unsigned long>(offset));
    }
    if (rs_outs(request) != 1) return result::send_failure;
    std::uint16_t r = 0;
    if (binary) {
        r = recv_binfile(fp, eadd - sadd + 1);
    } else if (form == TransferForm::motorola_s) {
        r = recv_sfile(fp);
    } else {
        r = recv_hexfile(fp);
    }
    return r == 0 ? result::quiet_end : r;
}
