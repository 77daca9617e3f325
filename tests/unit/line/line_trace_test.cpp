// The link trace: its lines from runs of bytes and events, and a traced line over a double whose
// receive routine runs on a thread of its own: both directions in the order they happened, modem
// lines, a driver's time-out, a line gone, the end; the file appended to and refused when it cannot
// be opened.
#include "line/line_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/host_doubles.h"

namespace {

using Way = host::TraceText::Way;

// ---- the text

struct Step {
    // Each kind becomes one call on `TraceText`: the two directions go to `bytes`, the others to
    // `event` and `finish`.
    enum Kind { sent, received, event, finish } kind;
    std::string bytes;  // sent or received bytes; the event's text
    // A `finish` step's time is never passed on, so the times written beside it in the cases have
    // no effect.
    std::uint64_t ms = 0;
};

// Each case runs its steps through a fresh `TraceText` and compares all the text it appended, so
// nothing carries over from one case to the next. A data line is written out only once something
// ends it, which is why cases whose last bytes have no LF close with a `finish` step.
TEST(TraceText, WritesRunsOfBytesAsLines) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string lines;
    };
    // Each of these bytes takes four characters as <FF>, so 30 of them need 120: 25 fill the first
    // line to exactly 100 and 5 go to the next.
    const std::string ff30(30, '\xFF');
    // In the pause case the gap is measured from the bytes just before, not from the line's start:
    // S, B and 0 come at 1500, 1600 and 1700, each exactly 100 ms apart, and share a line though
    // it spans 200 ms. From 2000 to 2101 is 101 ms, so `c` begins a new one. The case with
    // unprintable bytes gives its length, 12, because a string built from the bare literal would
    // stop at the \x00.
    const Case cases[] = {
        {"a request and its reply",
         {{Step::sent, "LB65536,0\r\n", 123}, {Step::received, "00\r\n", 130}},
         "  0.123 > LB65536,0<0D><0A>\n  0.130 < 00<0D><0A>\n"},
        {"'<' and every unprintable byte in hex, '>' as itself",
         {{Step::sent, std::string("a<b>c\x00\x1B\x7F\x80\xFF ~", 12), 0}, {Step::finish, "", 0}},
         "  0.000 > a<3C>b>c<00><1B><7F><80><FF> ~\n"},
        {"the other direction ends a line, which keeps the time of its first byte",
         {{Step::sent, "US", 5}, {Step::sent, "0", 7}, {Step::received, "0", 9}, {Step::sent, "\r\n", 11}},
         "  0.005 > US0\n  0.009 < 0\n  0.011 > <0D><0A>\n"},
        {"an LF ends a line; what follows starts the next",
         {{Step::received, "00\r\n01\r\n02", 1500}, {Step::finish, "", 1600}},
         "  1.500 < 00<0D><0A>\n  1.500 < 01<0D><0A>\n  1.500 < 02\n"},
        {"an event ends the line of data before it",
         {{Step::sent, ":1000", 10},
          {Step::event, "CTS off", 12},
          {Step::sent, "00", 20},
          {Step::finish, "", 30}},
         "  0.010 > :1000\n  0.012 CTS off\n  0.020 > 00\n"},
        {"a line holds at most 100 characters of data, no byte split",
         {{Step::received, ff30, 0}, {Step::finish, "", 0}},
         "  0.000 < " + std::string(100 / 4, 'x') + "\n  0.000 < " + std::string(5, 'x') + "\n"},
        {"a line end in an event stays on its line",
         {{Step::event, "open failed: a\n  b\n", 2}},
         "  0.002 open failed: a<0A>  b<0A>\n"},
        {"nothing unfinished: finish writes nothing", {{Step::finish, "", 0}}, ""},
        {"a pause of more than 100 ms begins a line, so that each keeps its first byte's time",
         {{Step::sent, "\x1B", 200},
          {Step::sent, "S", 1500},
          {Step::sent, "B", 1600},
          {Step::sent, "0\r\n", 1700},
          {Step::received, "ab", 2000},
          {Step::received, "c", 2101},
          {Step::finish, "", 2200}},
         "  0.200 > <1B>\n  1.500 > SB0<0D><0A>\n  2.000 < ab\n  2.101 < c\n"},
    };
    for (const Case& c : cases) {
        host::TraceText text;
        std::string out;
        for (const Step& s : c.steps) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.bytes.data());
            switch (s.kind) {
                case Step::sent:
                    text.bytes(Way::sent, bytes, s.bytes.size(), s.ms, &out);
                    break;
                case Step::received:
                    text.bytes(Way::received, bytes, s.bytes.size(), s.ms, &out);
                    break;
                case Step::event:
                    text.event(s.bytes, s.ms, &out);
                    break;
                case Step::finish:
                    text.finish(&out);
                    break;
            }
        }
        // The replacement below runs on every case, so no other case may have a plain 'x' in its
        // expected lines. It ends because <FF> holds no 'x' itself.
        std::string expected = c.lines;
        // The long case: each 'x' stands for one <FF>.
        for (std::size_t at; (at = expected.find('x')) != std::string::npos;) expected.replace(at, 1, "<FF>");
        EXPECT_EQ(out, expected) << c.what;
    }
}

// Seven columns are a minimum: 999999 ms just fills them, and 1234567 ms grows to eight characters
// rather than losing a digit.
TEST(TraceText, TimesAreSecondsToTheMillisecondIn7Columns) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "  0.000"}, {7, "  0.007"}, {12345, " 12.345"}, {999999, "999.999"}, {1234567, "1234.567"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(host::trace_time(ms), text) << ms;
}

// ---- the traced line

// A line whose peer the test plays: what the controller did goes into `did`, and the test hands the
// receive routine bytes from a thread of its own, as a line's receive thread would.
struct Double {
    // Holds only what the line accepted; a write refused because the line is gone leaves no bytes
    // here.
    std::string sent;
    bool cts = true;
    bool gone = false;
    bool rate_ok = true;
    // Empty until `start_bursts` stores the callback, so bytes can be delivered only after that
    // call.
    host::Line::Bursts receive;
    int waits = 0;
};

// Keeps all its state in the `Double` it points to. The traced line takes ownership of this
// object, and the test can still steer the peer meanwhile and read its results after the line is
// destroyed.
class DoubleLine final : public host::Line {
  public:
    Double* peer;
    explicit DoubleLine(Double* p) : peer(p) {}
    bool set_rate(std::uint32_t) override { return peer->rate_ok; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    bool cts() override { return peer->cts; }
    bool tx_ready() override { return true; }
    std::size_t tx_room() override { return 7; }
    // Goes through `write_bytes` so that the check for a gone line and the record of sent bytes
    // are in one place.
    bool write_byte(std::uint8_t byte) override { return write_bytes(&byte, 1); }
    bool write_bytes(const std::uint8_t* data, std::size_t n) override {
        if (peer->gone) return false;
        peer->sent.append(reinterpret_cast<const char*>(data), n);
        return true;
    }
    // Returns at once with the CTS state and ignores the time allowed; a test that wants time to
    // pass must advance the clock itself.
    bool wait_for_room(unsigned) override {
        ++peer->waits;
        return peer->cts;
    }
    void start(Receiver) override {}
    void start_bursts(Bursts receive) override { peer->receive = std::move(receive); }
    void stop() override {}
    bool gone() const override { return peer->gone; }
    // The refused rate takes precedence, so `rate_ok` must be true again before the hang-up text
    // can appear.
    std::string last_error() const override {
        return peer->rate_ok ? "double: hang-up" : "double: no such rate";
    }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of the test's own, in a folder removed at the end.
struct TraceFolder {
    TraceFolder() {
        // `mkdtemp` writes the final name over the X's in place, so the string must be writable.
        std::string pattern = (std::filesystem::temp_directory_path() / "mx40traceXXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TraceFolder() {
        // With an error code `remove_all` reports a failure instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The trace without its header line, which names the pid and the hour.
std::string after_header(const std::string& trace, const std::string& program) {
    const std::string start = "# " + program + " trace, pid " + std::to_string(::getpid()) + ", started ";
    EXPECT_EQ(trace.substr(0, start.size()), start);
    const std::size_t end = trace.find('\n');
    EXPECT_EQ(trace.substr(end - 4, 4), " UTC");
    return end == std::string::npos ? "" : trace.substr(end + 1);
}

// Joins before returning, so the bytes have been handled before the test's next step and
// `received` is never touched by two threads at once.
void deliver_on_a_thread(Double& peer, const std::string& bytes) {
    std::thread receive_thread([&] {
        // A call with no bytes asks how much the receiver can take; the bytes follow only if they
        // fit.
        ASSERT_GE(peer.receive(nullptr, 0), bytes.size());
        peer.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    });
    receive_thread.join();
}

TEST(TracedLine, TracesBothWaysInOrderWithModemLinesATimeOutAndTheEnd) {
    // The trace's times count from its opening and move only with `advance`: 1 + 100 + 2 + 5 +
    // 32767 ms gives the 32.875 of the time-out.
    testing_host::ClockGuard clock(5000);
    TraceFolder folder;
    std::string error;
    std::shared_ptr<host::Trace> trace = host::open_trace(folder.file("t.txt"), "mxc_test", &error);
    ASSERT_TRUE(trace) << error;
    // `trace_note` takes no trace argument; its text goes to the one set here.
    host::set_program_trace(trace);
    Double peer;
    std::string received;
    {
        std::unique_ptr<host::Line> line =
            host::traced_line(std::make_unique<DoubleLine>(&peer), trace, "MXC_COM1=double");
        clock.clock.advance(1);
        EXPECT_TRUE(line->set_rate(9600));
        EXPECT_TRUE(line->set_rate(9600));  // no change: no line
        line->set_dtr(true);
        line->set_rts(true);
        line->set_rts(true);  // no change: no line
        line->start_bursts([&](const std::uint8_t* bytes, std::size_t n) {
            received.append(reinterpret_cast<const char*>(bytes), n);
            return std::size_t{4096};
        });
        clock.clock.advance(100);
        // CTS enters the trace when it is looked at, so its first line is at 0.101, not at the
        // opening.
        EXPECT_TRUE(line->cts());
        EXPECT_EQ(line->tx_room(), 7u);
        // Two writes, but one line, `> US0`: it stays open until the received byte ends it.
        EXPECT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>("US"), 2));
        EXPECT_TRUE(line->write_byte('0'));
        clock.clock.advance(2);
        deliver_on_a_thread(peer, "0");  // mid-request: a byte of the other way ends the line
        EXPECT_TRUE(line->write_bytes(reinterpret_cast<const std::uint8_t*>("\r\n"), 2));
        clock.clock.advance(5);
        deliver_on_a_thread(peer, "00:27,<0>\r\n");
        line->set_rts(false);
        // Traced only when the wait below fails, hence at 32.875 and not at 0.108.
        peer.cts = false;
        clock.clock.advance(32767);
        EXPECT_FALSE(line->wait_for_room(32768));
        host::trace_note("time-out: no room to send in 32768 ms");
        peer.rate_ok = false;
        EXPECT_FALSE(line->set_rate(1234));
        peer.rate_ok = true;
        peer.cts = true;
        peer.gone = true;
        clock.clock.advance(1);
        // The byte is traced as sent although the line refuses it, and the `gone` line follows it.
        EXPECT_FALSE(line->write_byte(0x1B));
        EXPECT_TRUE(line->gone());  // said once
        line->stop();
    }
    host::set_program_trace(nullptr);
    host::trace_note("not traced: no trace is open");
    EXPECT_EQ(peer.sent, "US0\r\n");  // the last byte was refused: the line had gone
    EXPECT_EQ(received, "000:27,<0>\r\n");
    EXPECT_EQ(peer.waits, 1);
    // Lets go of the test's own hold on the trace before the file is read.
    trace.reset();
    EXPECT_EQ(after_header(read_file(folder.file("t.txt")), "mxc_test"),
              "  0.000 open MXC_COM1=double\n"
              "  0.001 rate 9600\n"
              "  0.001 DTR on\n"
              "  0.001 RTS on\n"
              "  0.101 CTS on\n"
              "  0.101 > US0\n"
              "  0.103 < 0\n"
              "  0.103 > <0D><0A>\n"
              "  0.108 < 00:27,<3C>0><0D><0A>\n"
              "  0.108 RTS off\n"
              " 32.875 CTS off\n"
              " 32.875 time-out: no room to send in 32768 ms\n"
              " 32.875 rate 1234 refused: double: no such rate\n"
              " 32.876 > <1B>\n"
              " 32.876 gone: double: hang-up\n"
              " 32.876 end\n");
}

// One file collects several runs, each after its own header; a file that cannot be opened says why.
TEST(TraceFile, AppendsRunsAndRefusesWhatCannotBeOpened) {
    testing_host::ClockGuard clock;
    TraceFolder folder;
    // Fixes the mask so that the mode checked below, 0644, does not depend on who runs the test.
    const mode_t old_mask = ::umask(022);
    const std::string path = folder.file("t.txt");
    { std::ofstream(path) << "kept\n"; }
    // Each round's trace is released at the end of the round, so the second program opens the file
    // afresh and writes its own header.
    for (const char* program : {"mxc_ibm", "mxc_nec"}) {
        std::string error;
        std::shared_ptr<host::Trace> trace = host::open_trace(path, program, &error);
        ASSERT_TRUE(trace) << error;
        host::trace_event(*trace, std::string("a run of ") + program);
    }
    const std::string trace = read_file(path);
    ASSERT_EQ(trace.substr(0, 5), "kept\n");
    // The second run is cut off first because `after_header` returns everything behind the first
    // header, which would include the later run.
    const std::string second = trace.substr(trace.find("# mxc_nec"));
    EXPECT_EQ(after_header(second, "mxc_nec"), "  0.000 a run of mxc_nec\n");
    const std::string first = trace.substr(5, trace.size() - 5 - second.size());
    EXPECT_EQ(after_header(first, "mxc_ibm"), "  0.000 a run of mxc_ibm\n");

    std::string error;
    EXPECT_TRUE(host::open_trace(folder.file("new.txt"), "mxc_ibm", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(folder.file("new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ::umask(old_mask);

    // A missing folder is not created, and the reason comes without the path.
    const std::pair<std::string, std::string> refused[] = {
        {folder.path, "cannot open: Is a directory"},
        {folder.file("missing/t.txt"), "cannot open: No such file or directory"},
    };
    for (const auto& [where, why] : refused) {
        std::string text;
        EXPECT_FALSE(host::open_trace(where, "mxc_ibm", &text)) << where;
        EXPECT_EQ(text, why) << where;
    }
}

}  // namespace
