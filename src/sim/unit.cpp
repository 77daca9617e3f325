#include "sim/unit.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "sim/numbers.h"
#include "sim/records.h"
#include "sim/state_file.h"

namespace sim {
namespace {

constexpr int esc = 0x1B;
constexpr std::size_t max_request = 128;  // longer request lines are not understood
constexpr std::size_t max_record = 1024;  // longer record lines are not records
constexpr auto settle_time = std::chrono::milliseconds(20);
constexpr auto quiet_after_error = std::chrono::milliseconds(100);
constexpr auto esc_quiet = std::chrono::milliseconds(50);
constexpr auto unended_line_quiet = std::chrono::milliseconds(50);
// Simulated cost per unit of work, before work() multiplies it by the optime option: at an optime
// of 1, writing 65536 cells takes 65536 * 50 us, about 3.3 s.
constexpr double write_micros = 50, read_micros = 2, byte_micros = 1;
constexpr double flash_erase_micros = 1e6, eeprom_page_micros = 5000;

// Stands for "no deadline": run() and load_records() take a timeout at this point as a reason to
// read again, not as an event.
TimePoint far_future() {
    return Clock::now() + std::chrono::hours(1);
}

// One to eight hexadecimal digits, either case, nothing else.
bool hex_number(std::string_view text, std::uint32_t& value) {
    // Eight digits are the most that fit 32 bits. Leading zeros count too, so a nine-digit
    // 000000001 is refused.
    return text.size() <= 8 && parse_number(text, value, 16);
}

// Exactly `count` hexadecimal fields separated by commas.
bool hex_fields(std::string_view args, std::uint32_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        const std::size_t comma = args.find(',');
        const bool last = i == count - 1;
        // The last field must have no comma after it and the others must have one, which catches
        // both too few and too many fields. With a count of 3, "0,FF" fails at its second field,
        // where a comma is due. Fields before the failure are already stored in `out`.
        if (last != (comma == std::string_view::npos)) return false;
        if (!hex_number(args.substr(0, comma), out[i])) return false;
        if (!last) args.remove_prefix(comma + 1);
    }
    return true;
}

}  // namespace

Unit::Unit(UnitPort& port, const Options& options, UnitState state)
    : port_(port), options_(options), state_(std::move(state)) {
    // A device named in the options takes the place of the one selected in the state passed in.
    if (options_.device) state_.selected = find_device(*options_.device);
}

Unit::~Unit() = default;

void Unit::offer_state() {
    if (dirty_ && saver_ && saver_->offer(state_)) dirty_ = false;
}

void Unit::save_at_end() {
    if (dirty_ && saver_) saver_->flush(state_);
    dirty_ = false;
}

void Unit::run() {
    if (!options_.state_dir.empty() && !saver_)
        saver_ =
            std::make_unique<StateSaver>(options_.state_dir, write_state, [this](const std::string& error) {
                if (on_error) on_error(error);
            });
    std::string line;
    bool overlong = false;
    while (true) {
        // A change the saver did not take yet is offered again when it takes one, if the line is
        // quiet until then.
        const int b = port_.read(dirty_ && saver_ ? saver_->next_offer() : far_future());
        if (b == UnitPort::closed) {
            save_at_end();
            return;
        }
        if (b == UnitPort::timed_out) offer_state();
        if (b == UnitPort::timed_out || options_.faults.mute) continue;
        if (b == UnitPort::hung_up) {
            // A request begun by a controller that has gone is no request of the next one's.
            line.clear();
            overlong = false;
            if (stream_ != Stream::none) abandoned();
            continue;
        }
        if (b == esc) {
            line.clear();
            overlong = false;
            if (options_.faults.ignore_idle_esc) {
                // This unit answers ESC only while it works on a request: the last stream is over.
                stream_ = Stream::none;
                port_.escapes_were_data();
                continue;
            }
            // The last stream may have been handed over whole and still be on its way: the ESC
            // stops it as it would have stopped it a moment before.
            if (stream_ != Stream::none)
                cancelled();
            else
                acknowledge_escape();
            continue;
        }
        if (b != '\n') {
            if (line.size() < max_request)
                line += static_cast<char>(b);
            else
                overlong = true;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (overlong)
            reply(st_not_understood);
        else
            handle(line);
        line.clear();
        overlong = false;
        offer_state();
    }
}

// Answers a request with the status configured for its word instead of carrying it out. True means
// the reply has been sent and the caller must do nothing more.
bool Unit::has_fault_status(std::string_view word) {
    const auto it = options_.faults.status.find(std::string(word));
    if (it == options_.faults.status.end()) return false;
    reply(it->second);
    return true;
}

void Unit::handle(std::string_view request) {
    if (request.size() < 2) {
        reply(st_not_understood);
        return;
    }
    const std::string_view word = request.substr(0, 2);
    const std::string_view args = request.substr(2);
    // Output of the previous request is no longer of interest once a new one has come: from here
    // an ESC must not end a record line that this request never began.
    stream_ = Stream::none;
    if (has_fault_status(word)) return;
    // The budget covers the whole request, not one call of send_stream(). Without the option it is
    // the largest 64-bit number, which no request uses up.
    stream_budget_ = options_.faults.stop_after.value_or(std::numeric_limits<std::uint64_t>::max());
    // The match is exact and in upper case, and the arguments follow with no separator: "RD0,FF,0"
    // gives the word RD and the arguments "0,FF,0".
    if (word == "ON")
        reply(args.empty() ? st_ok : st_not_understood);
    else if (word == "VR")
        reply(args.empty() ? "00:1.00" : status_text(st_not_understood));
    else if (word == "US")
        status_request(args);
    else if (word == "TS")
        select_device(args);
    else if (word == "TW")
        buffer_type(args);
    else if (word == "BS")
        buffer_start(args);
    else if (word == "WT")
        device_operation(DeviceOpKind::write, args, 3);
    else if (word == "PG")
        device_operation(DeviceOpKind::program, args, 3);
    else if (word == "CP")
        device_operation(DeviceOpKind::compare, args, 3);
    else if (word == "RD")
        device_operation(DeviceOpKind::read, args, 3);
    else if (word == "BL")
        device_operation(DeviceOpKind::blank_check, args, 2);
    else if (word == "ER")
        erase(args);
    else if (word == "BM")
        move(args);
    else if (word == "CL")
        clear(args);
    else if (word == "SB")
        send_buffer(args);
    else if (word == "SH" || word == "SS")
        save(word, args);
    else if (word == "LH" || word == "LS")
        load_records(word == "LH", args);
    else if (word == "LB")
        load_binary(args);
    else
        reply(st_not_understood);
}

// The selector is compared as text, so "00" is not understood although it has the same value as
// "0". With no device selected the first two forms still succeed, with placeholders or zero.
void Unit::status_request(std::string_view args) {
    const DeviceType* device = state_.selected;
    if (args == "0") {
        if (device == nullptr)
            reply("00:--,0,0,00,0");
        else
            reply("00:" + hex_fixed(device->code, 2) + ",0,0," + hex_fixed(device->kind, 2) + "," +
                  (device->wide ? "1" : "0"));
    } else if (args == "1") {
        reply("00:" + hex(device != nullptr ? device->highest : 0));
    } else if (args == "2") {
        reply("00:" + hex(state_.buffer_start) + "," + std::to_string(state_.buffer_type));
    } else {
        reply(st_not_understood);
    }
}

void Unit::select_device(std::string_view args) {
    std::uint32_t code = 0;
    if (!hex_fields(args, &code, 1)) return reply(st_not_understood);
    // The range is tested before the cast: 1A5 would otherwise be cut to A5 and could select a
    // different device.
    const DeviceType* device = code <= 0xFF ? find_device(static_cast<std::uint8_t>(code)) : nullptr;
    if (device == nullptr) return reply(st_unknown_device);
    state_.selected = device;
    dirty_ = true;
    reply("00:" + hex(device->highest));
}

void Unit::buffer_type(std::string_view args) {
    std::uint32_t type = 0;
    if (!hex_fields(args, &type, 1) || type > 1) return reply(st_not_understood);
    state_.buffer_type = static_cast<std::uint8_t>(type);
    dirty_ = true;
    reply(st_ok);
}

void Unit::buffer_start(std::string_view args) {
    std::uint32_t start = 0;
    if (!hex_fields(args, &start, 1)) return reply(st_not_understood);
    if (start > buffer_highest) return reply(st_range);
    state_.buffer_start = start;
    dirty_ = true;
    reply(st_ok);
}

// begin_device_op() checks the request and sets up `op`, work() advances it slice by slice, and
// the final reply is made from what `op` then holds. With two fields, v[2] stays 0.
void Unit::device_operation(DeviceOpKind kind, std::string_view args, int fields) {
    std::uint32_t v[3] = {0, 0, 0};
    if (!hex_fields(args, v, fields)) return reply(st_not_understood);
    DeviceOp op;
    const std::uint8_t status = begin_device_op(state_, kind, v[0], v[1], v[2], op);
    if (status != st_ok) return reply(status);
    const bool writes = kind == DeviceOpKind::write || kind == DeviceOpKind::program;
    // Set before the work starts, because slices finished before a cancel have already changed the
    // state and stay in it.
    if (writes || kind == DeviceOpKind::read) dirty_ = true;
    const Flow flow = work(op.cells(), writes ? write_micros : read_micros,
                           [&](std::uint32_t n) { return step_device_op(state_, op, n); });
    if (flow == Flow::cancelled) return cancelled();
    // A closed port or a departed controller gets no reply.
    if (flow == Flow::done) reply(device_op_reply(op));
}

// No arguments means the whole device, two mean a range; check_erase() also gives the page count
// used for the timing.
void Unit::erase(std::string_view args) {
    std::uint32_t v[2] = {0, 0};
    const bool ranged = !args.empty();
    if (ranged && !hex_fields(args, v, 2)) return reply(st_not_understood);
    std::uint32_t pages = 0;
    const std::uint8_t status = check_erase(state_, ranged, v[0], v[1], &pages);
    if (status != st_ok) return reply(status);
    // Reading the kind relies on check_erase() having refused a request with no device selected.
    // EEPROM is charged per page, so 64 pages take 0.32 s at an optime of 1; other kinds are
    // charged one flat second.
    const bool eeprom = state_.selected->kind == kind_eeprom;
    // The step does nothing: the time passes first and the erase is applied in one go afterwards,
    // so a cancelled erase leaves the state as it was. move() and clear() work the same way.
    const Flow flow = work(eeprom ? pages : 1, eeprom ? eeprom_page_micros : flash_erase_micros,
                           [](std::uint32_t) { return false; });
    if (flow == Flow::cancelled) return cancelled();
    if (flow != Flow::done) return;
    apply_erase(state_, ranged, v[0], v[1]);
    dirty_ = true;
    reply(st_ok);
}

void Unit::move(std::string_view args) {
    std::uint32_t v[3] = {0, 0, 0};
    if (!hex_fields(args, v, 3)) return reply(st_not_understood);
    const std::uint8_t status = check_move(v[0], v[1], v[2]);
    if (status != st_ok) return reply(status);
    // Both ends are included, so 100 to 1FF is 256 bytes and 256 us. The sum is made in 64 bits so
    // that the + 1 cannot wrap.
    const Flow flow = work(std::uint64_t{v[1]} - v[0] + 1, byte_micros, [](std::uint32_t) { return false; });
    if (flow == Flow::cancelled) return cancelled();
    if (flow != Flow::done) return;
    apply_move(state_, v[0], v[1], v[2]);
    dirty_ = true;
    reply(st_ok);
}

void Unit::clear(std::string_view args) {
    if (!args.empty()) return reply(st_not_understood);
    const Flow flow = work(buffer_size, byte_micros, [](std::uint32_t) { return false; });
    if (flow == Flow::cancelled) return cancelled();
    if (flow != Flow::done) return;
    std::fill(state_.buffer.begin(), state_.buffer.end(), 0xFF);
    dirty_ = true;
    reply(st_ok);
}

void Unit::send_buffer(std::string_view args) {
    std::uint32_t v[2] = {0, 0};
    if (!hex_fields(args, v, 2)) return reply(st_not_understood);
    if (v[0] > v[1] || v[1] > buffer_highest) return reply(st_buffer);
    // Left set when the stream has been handed over whole, so that run() can still stop bytes
    // waiting in the port. No status follows the data.
    stream_ = Stream::raw;
    const Flow flow = send_stream(state_.buffer.data() + v[0], v[1] - v[0] + 1);
    if (flow == Flow::cancelled) cancelled();
    if (flow == Flow::abandoned) abandoned();
}

void Unit::save(std::string_view word, std::string_view args) {
    std::uint32_t v[3] = {0, 0, 0};
    if (!hex_fields(args, v, 3)) return reply(st_not_understood);
    // This may wrap, as for 5 to 3, where it gives FFFFFFFF; the first test below refuses such a
    // range before the count is used.
    const std::uint32_t count = v[1] - v[0] + 1;
    // The sum is tested in 64 bits before it is used in 32: a start of 10 with an offset of
    // FFFFFFF0 would wrap to address 0.
    if (v[0] > v[1] || v[1] > buffer_highest || std::uint64_t{v[0]} + v[2] > 0xFFFFFFFFu ||
        !SaveStream::fits(v[0] + v[2], count))
        return reply(st_buffer);
    SaveStream stream(word == "SH" ? RecordFormat::intel : RecordFormat::motorola, v[0] + v[2], count);
    const std::span<const std::uint8_t> bytes(state_.buffer.data() + v[0], count);
    // The records go out as one stream of bytes, a few at a time, so that a fast line costs a write
    // per kilobyte rather than one per record; the line carries them back to back either way.
    constexpr std::size_t gathered = 1024;
    std::string records;
    stream_ = Stream::records;
    for (bool more = true; more;) {
        more = stream.next(bytes, records);
        // Gathers until 1024 bytes are there or the stream has no more; the last batch may be
        // short, and an empty one is not sent.
        if ((more && records.size() < gathered) || records.empty()) continue;
        const Flow flow = send_stream(reinterpret_cast<const std::uint8_t*>(records.data()), records.size());
        if (flow == Flow::cancelled) return cancelled();
        if (flow == Flow::abandoned) return abandoned();
        // A stream stopped by the budget ends here without a status, as does one on a closed port.
        if (flow != Flow::done) return;
        records.clear();
    }
}

// Replies ready, then takes records until the end record, an error or an ESC. Each record is
// checked whole before it is stored, but earlier ones are already in the buffer, so a load that
// fails halfway leaves them there.
void Unit::load_records(bool intel, std::string_view args) {
    std::uint32_t offset = 0;
    if (!hex_fields(args, &offset, 1)) return reply(st_not_understood);
    reply(st_ready);
    // The readers live across lines because in Intel HEX an extended address record sets the base
    // for the records after it.
    IhexReader ihex;
    SrecReader srec;
    std::string line;
    bool overlong = false;
    while (true) {
        // The last line of a file need not end: once whole, it is taken when the line goes quiet.
        const bool unended =
            !overlong && whole_record(intel ? RecordFormat::intel : RecordFormat::motorola, line);
        // The short deadline applies only while the line already holds a whole record; a part of
        // one is waited for without limit.
        int b = port_.read(unended ? Clock::now() + unended_line_quiet : far_future());
        if (b == UnitPort::closed) return;
        if (b == UnitPort::hung_up) return abandoned();
        if (b == UnitPort::timed_out) {
            if (!unended) continue;
            // Quiet after a whole record counts as its line end.
            b = '\n';
        }
        if (b == esc) return cancelled();
        if (b != '\n') {
            if (line.size() < max_record)
                line += static_cast<char>(b);
            else
                overlong = true;
            continue;
        }
        // Taken before the record is decoded, so that the settling time of the final reply counts
        // from the arrival of the line and not from the end of the work.
        const TimePoint last_byte = Clock::now();
        // Paced, the unit holds the controller back for a byte time while it works on the record.
        const Clock::duration hold = port_.byte_time();
        if (hold > Clock::duration::zero()) port_.hold_off_for(hold);
        Record record;
        const RecordStatus status = intel ? ihex.read(line, record) : srec.read(line, record);
        line.clear();
        bool inside = true;
        for (std::size_t i = 0; i < record.data.size() && inside; ++i) {
            const std::uint32_t address = record.address_of(i);
            // The first test keeps the subtraction from wrapping: with an offset of 1000, address
            // FFF would otherwise become FFFFFFFF. Checking all bytes before storing any means
            // that a record partly outside the buffer changes nothing.
            inside = address >= offset && address - offset <= buffer_highest;
        }
        if (overlong || status != RecordStatus::ok) {
            reply(st_checksum);
            // The controller may still be sending; the remaining records are read off here, or
            // run() would take them for requests.
            return ignore_rest(quiet_after_error, true);
        }
        if (!inside) {
            reply(st_buffer);
            return ignore_rest(quiet_after_error, true);
        }
        if (record.kind == Record::Kind::end) {
            settle(last_byte);
            return reply(st_ok);
        }
        for (std::size_t i = 0; i < record.data.size(); ++i)
            state_.buffer[record.address_of(i) - offset] = record.data[i];
        dirty_ = dirty_ || !record.data.empty();
    }
}

// The count is decimal and the offset hexadecimal, and the offset is the number of leading bytes
// to skip. "300,100" takes 300 bytes, drops the first 256 and puts the other 44 at buffer
// addresses 0 to 2B.
void Unit::load_binary(std::string_view args) {
    const std::size_t comma = args.find(',');
    std::uint64_t count = 0;
    std::uint32_t offset = 0;
    if (comma == std::string_view::npos || !parse_number(args.substr(0, comma), count, 10) ||
        !hex_number(args.substr(comma + 1), offset))
        return reply(st_not_understood);
    reply(st_ready);
    const TimePoint far = far_future();
    // The bytes come a burst at a time, never beyond the count: what follows it is the next request.
    std::uint8_t burst[4096];
    std::size_t taken = 0;  // bytes in the burst
    std::size_t used = 0;   // of them, looked at
    // Refills the burst and passes on the result of the read. When no bytes came, taken and used
    // are both 0, so the burst counts as empty.
    auto take = [&](std::uint64_t left, TimePoint deadline) {
        const int n = port_.read_some(
            burst, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof burst)), deadline);
        taken = n > 0 ? static_cast<std::size_t>(n) : 0;
        used = 0;
        return n;
    };
    for (std::uint64_t pos = 0; pos < count; ++pos) {
        if (used == taken) {
            int n = UnitPort::timed_out;
            while (n == UnitPort::timed_out) n = take(count - pos, far);
            if (n == UnitPort::closed) return;
            if (n == UnitPort::hung_up) return abandoned();
        }
        // Copied out because the look-ahead below may refill the burst over it.
        const std::uint8_t b = burst[used++];
        // 1Bh is data, unless the line then stays quiet before the count is complete: a cancel. A byte
        // that came with it in the burst has come already.
        if (b == esc && pos + 1 < count) {
            if (used == taken) {
                // Bytes that arrive in time become the next burst, and the loop goes on with them.
                // An ESC that completes the count skips this wait and is stored as data.
                const int n = take(count - pos - 1, Clock::now() + esc_quiet);
                if (n == UnitPort::closed) return;
                if (n == UnitPort::timed_out) return cancelled();
                if (n == UnitPort::hung_up) return abandoned();
            }
            port_.escapes_were_data();
        }
        if (pos < offset) continue;
        if (pos - offset > buffer_highest) {
            // Only when the count is complete is this a final reply that has to wait for the line
            // to settle; otherwise the refusal goes out while the controller is still sending.
            if (pos + 1 == count) settle(Clock::now());
            reply(st_buffer);
            // The rest of the burst is ignored as the rest of the line is; an ESC in it was data.
            if (std::memchr(burst + used, esc, taken - used) != nullptr) port_.escapes_were_data();
            return ignore_rest(quiet_after_error, false);
        }
        state_.buffer[pos - offset] = b;
        dirty_ = true;
    }
    settle(Clock::now());  // the last byte has just come
    reply(st_ok);
}

// Spends the time until `due` reading the port, so an ESC or a hang-up ends the wait at once.
// Other bytes are dropped: a request sent while an operation runs is lost, not queued.
Unit::Flow Unit::watch_until(TimePoint due) {
    while (true) {
        const int b = port_.read(due);
        if (b == UnitPort::timed_out) return Flow::done;
        if (b == UnitPort::closed) return Flow::closed;
        if (b == UnitPort::hung_up) return Flow::abandoned;
        if (b == esc) return Flow::cancelled;
    }
}

// Does a slice, then waits until the time for all units done so far has passed. The step runs
// before its wait, so a cancel leaves that slice done.
Unit::Flow Unit::work(std::uint64_t units, double micros, const std::function<bool(std::uint32_t)>& step) {
    const double cost = micros * options_.optime;  // microseconds per unit
    const std::uint64_t slice = units_per_slice(units, cost);
    const TimePoint start = Clock::now();
    std::uint64_t done = 0;
    while (done < units) {
        // The cap keeps a slice within the 32-bit argument of the step.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({slice, units - done, 1u << 30}));
        const bool ended = step(n);
        done += n;
        // With an optime of 0 there is no wait and the port is not read, so an ESC sent meanwhile
        // is left for run() to answer after the reply.
        if (cost > 0) {
            // Counted from the start and the total done, not from the previous slice, so that late
            // wake-ups do not add up. At 50 us a unit, 2000 units are due 100 ms after the start.
            const TimePoint due = start + operation_time(static_cast<double>(done) * cost);
            const Flow flow = watch_until(due);
            if (flow != Flow::done) return flow;
        }
        // Tested after the wait, so an operation that ends early is still charged for its last
        // slice.
        if (ended) break;
    }
    return port_.is_closed() ? Flow::closed : Flow::done;
}

// write() returns early when input is waiting; the byte is then looked at here, and anything but
// an ESC or a hang-up is dropped and sending resumes where it stopped.
Unit::Flow Unit::send_stream(const std::uint8_t* data, std::size_t n) {
    if (options_.faults.mute) return Flow::done;
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(n, stream_budget_));
    std::size_t sent = 0;
    while (sent < limit) {
        sent += port_.write(data + sent, limit - sent, true);
        if (port_.is_closed()) return Flow::closed;
        // Leaves before the read, so that a byte arriving after the last one sent stays for
        // whoever reads next.
        if (sent == limit) break;
        const int b = port_.read(Clock::now());
        if (b == esc) return Flow::cancelled;
        if (b == UnitPort::hung_up) return Flow::abandoned;
    }
    // Carries the budget over to the next batch: with 1500 bytes allowed and batches of 1030, the
    // first leaves 470, and the second sends 470 and reports stopped.
    stream_budget_ -= limit;
    return limit < n ? Flow::stopped : Flow::done;
}

void Unit::ignore_rest(Clock::duration quiet, bool esc_cancels) {
    while (true) {
        // The deadline starts anew with each byte, so this lasts until the line has been quiet for
        // the full time.
        const int b = port_.read(Clock::now() + quiet);
        if (b == UnitPort::timed_out || b == UnitPort::closed || b == UnitPort::hung_up) return;
        if (b != esc) continue;
        if (esc_cancels) return cancelled();
        port_.escapes_were_data();
    }
}

// Holds the final reply of a load until 20 ms after its last byte, unless the option for a prompt
// final reply is set.
void Unit::settle(TimePoint last_byte) {
    if (!options_.faults.prompt_final) port_.pause_until(last_byte + settle_time);
}

void Unit::cancelled() {
    port_.drop_output();
    // The record on its way may have been cut short: end its line, so that the 34 comes on a line
    // of its own for the controller to find.
    if (stream_ == Stream::records) reply("");
    stream_ = Stream::none;
    acknowledge_escape();
}

void Unit::acknowledge_escape() {
    // What the unit was doing has stopped at once; only the answer is late. What comes meanwhile (a
    // second ESC of a binary cancel) is taken as part of this cancel, which the one 34 answers.
    if (options_.faults.late_escape_ms > 0 && !options_.faults.mute) {
        const TimePoint until = Clock::now() + std::chrono::milliseconds(options_.faults.late_escape_ms);
        for (int b = 0; b != UnitPort::timed_out;) {
            b = port_.read(until);
            if (b == UnitPort::closed) return;
            if (b == UnitPort::hung_up) return abandoned();
        }
    }
    reply(st_break);
}

void Unit::abandoned() {
    // No status is sent, as the controller that would read it has gone.
    port_.drop_output();
    stream_ = Stream::none;
}

void Unit::reply(std::uint8_t status) {
    reply(status_text(status));
}

// Sends the text as one line; an empty text gives a bare line end, which cancelled() uses. A
// configured delay comes before the first byte.
void Unit::reply(std::string_view text) {
    if (options_.faults.mute) return;
    if (options_.faults.late_ms > 0)
        port_.pause_until(Clock::now() + std::chrono::milliseconds(options_.faults.late_ms));
    std::string line(text);
    line += "\r\n";
    std::size_t sent = 0;
    // write() may take only part of the line, so the rest is offered again until it is all gone or
    // the port closes. Waiting input does not interrupt a reply, unlike a stream.
    while (sent < line.size() && !port_.is_closed())
        sent +=
            port_.write(reinterpret_cast<const std::uint8_t*>(line.data()) + sent, line.size() - sent, false);
}

}  // namespace sim
