// The link trace: a file that receives what passes on a serial line, each way, with its time, and
// what happened to the line (its opening and rate, modem-line changes, time-outs of the drivers'
// waits, a line that has gone, its end). The trace watches from outside: a traced line is any other
// line wrapped, so that every kind is traced alike and none of them knows.
//
//   TraceText       the trace's lines from its events, apart from any file (the format below)
//   Trace           a trace file, appended to, shared by the lines traced into it
//   open_trace      opens a trace file and writes the run's header
//   traced_line     wraps a line so that everything done on it goes into a trace
//   set_program_trace, trace_note
//                   the trace the drivers' notes go to, and the note itself
//
// The format, one event a line, the time first: seconds since the run's header, to the millisecond,
// right-aligned in 7 columns ("  0.123", " 12.345"), then a blank and the event.
//   # mxc_ibm trace, pid 4242, started 2026-12-26 05:00:00 UTC   the run's header
//     0.000 open MXC_COM1=sim                                    the line opened, as its setting
//     0.000 rate 9600                                            the rate set, and each change
//     0.001 DTR on       0.001 RTS off       0.002 CTS on        modem lines: DTR and RTS as the
//                                                                controller sets them, CTS when
//                                                                it is seen to change
//     0.123 > LB65536,0<0D><0A>                                  bytes sent to the unit
//     0.130 < 00<0D><0A>                                         bytes received from it
//    32.800 time-out: no byte received in 32767 ms               a driver's wait that ran out
//     5.000 gone: /dev/pts/3: hang-up                            the line has gone
//     9.999 end                                                  the line closed (a run ended by
//                                                                a signal has none)
// Bytes: 20h to 7Eh as themselves except '<', which like every other byte is written as '<', two
// upper-case hex digits and '>' (a '<' is "<3C>"), so that each line of data reads back to exactly
// its bytes. A line of data holds the bytes of one direction: it ends after an LF, when the other
// direction or another event comes, and before its text would pass 100 characters; the time is
// that of its first byte. Sent bytes are timed when the driver hands them to the line, received
// ones when the line hands them to the driver.
//
// Every write of the file is of whole lines, so that a trace that one file collects from several
// runs (or a run that a signal ended: its last unfinished line of data is lost) stays readable.
// Nothing here blocks for long: a line is formatted under a lock that the line's receive thread
// takes too, and the lines a call finished go out with one write() (O_APPEND: two programs tracing
// into one file never cut into each other's lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "line/line.h"

namespace host {

// The trace's text. Each call appends to *out the lines it finishes, each ending in "\n"; bytes wait
// in the unfinished line until something ends it.
class TraceText {
  public:
    enum class Way : char { sent = '>', received = '<' };
    static constexpr std::size_t most_text = 100;  // characters of data on one line

    void bytes(Way way, const std::uint8_t* data, std::size_t n, std::uint64_t ms, std::string* out);
    // Any other event: it ends the unfinished line of data first.
    void event(std::string_view what, std::uint64_t ms, std::string* out);
    // Ends the unfinished line of data, if there is one.
    void finish(std::string* out);

    static constexpr std::uint64_t most_pause_ms = 100;  // a longer pause between bytes begins a line

  private:
    std::uint64_t last_ms_ = 0;  // the time of the last byte
    bool open_ = false;          // a line of data is unfinished
    Way way_ = Way::sent;
    std::string line_;      // the unfinished line: its time, its way and its text
    std::size_t text_ = 0;  // characters of data in it
};

// "  0.123": seconds to the millisecond, right-aligned in 7 columns.
std::string trace_time(std::uint64_t ms);

class Trace;

// Opens `path` for appending (created with mode 0644 less the umask when missing; a directory is
// refused) and writes the run's header, naming `program`. Times in it count from here. On failure
// returns nullptr and puts in *error "cannot open: " and the cause.
std::shared_ptr<Trace> open_trace(const std::string& path, const std::string& program, std::string* error);

// A line that forwards every call to `line` and writes into `trace` what it saw: first "open " and
// `opened` (the setting that named the line), then rates, modem lines, bytes, a line gone, and when
// it is destroyed (the line closed) "end". It looks at CTS itself only around wait_for_room (whose
// looks happen inside `line`), so that a wait held up by CTS shows.
std::unique_ptr<Line> traced_line(std::unique_ptr<Line> line, std::shared_ptr<Trace> trace,
                                  const std::string& opened);

// Writes `what` as an event into `trace`.
void trace_event(Trace& trace, std::string_view what);

// The trace that trace_note writes into: the program's, once it has one (nullptr: none).
void set_program_trace(std::shared_ptr<Trace> trace);
// A driver's note for the trace: a wait that timed out. Costs one atomic load when no trace is
// open. Never called from a signal handler.
void trace_note(std::string_view what);

}  // namespace host
