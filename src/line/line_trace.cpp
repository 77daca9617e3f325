// The link trace (the contract and the format are in line_trace.h): the text, the file, the wrapping
// line and the drivers' notes.
#include "line/line_trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "host/clock.h"
#include "host/system.h"
#include "line/line.h"

namespace host {

// ---- the text

std::string trace_time(std::uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%3llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

namespace {

// A byte as the trace writes it: itself when printable and not '<', else "<XX>".
std::size_t render(std::uint8_t byte, char* to) {
    if (byte >= 0x20 && byte <= 0x7E && byte != '<') {
        to[0] = static_cast<char>(byte);
        return 1;
    }
    static const char digits[] = "0123456789ABCDEF";
    to[0] = '<';
    to[1] = digits[byte >> 4];
    to[2] = digits[byte & 0x0F];
    to[3] = '>';
    return 4;
}

}  // namespace

void TraceText::bytes(Way way, const std::uint8_t* data, std::size_t n, std::uint64_t ms, std::string* out) {
    for (std::size_t i = 0; i < n; ++i) {
        char token[4];
        const std::size_t len = render(data[i], token);
        const bool after_a_pause = ms > last_ms_ + most_pause_ms;
        if (open_ && (way_ != way || text_ + len > most_text || after_a_pause)) finish(out);
        last_ms_ = ms;
        if (!open_) {
            line_ = trace_time(ms) + " " + static_cast<char>(way) + " ";
            open_ = true;
            way_ = way;
            text_ = 0;
        }
        line_.append(token, len);
        text_ += len;
        if (data[i] == '\n') finish(out);
    }
}

void TraceText::event(std::string_view what, std::uint64_t ms, std::string* out) {
    finish(out);
    *out += trace_time(ms);
    *out += ' ';
    // An event stays on its line: a control byte in it (a line end in an error text) is written as a
    // byte of data is.
    for (const char c : what) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out->push_back(c);
            continue;
        }
        char token[4];
        out->append(token, render(byte, token));
    }
    *out += '\n';
}

void TraceText::finish(std::string* out) {
    if (!open_) return;
    *out += line_;
    *out += '\n';
    open_ = false;
    line_.clear();
}

// ---- the file

// The monotonic clock in milliseconds, read as a signal handler may.
std::uint64_t signal_safe_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

class Trace {
  public:
    Trace(int fd, std::uint64_t start_ms)
        : fd_(fd), pipe_(is_pipe(fd)), start_ms_(start_ms), signal_start_ms_(signal_safe_ms()) {}
    ~Trace() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            std::string out;
            text_.finish(&out);
            write_out(out);
        }
        ::close(fd_);
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void bytes(TraceText::Way way, const std::uint8_t* data, std::size_t n) {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out;
        text_.bytes(way, data, n, since_start(), &out);
        write_out(out);
    }
    void event(std::string_view what) {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out;
        text_.event(what, since_start(), &out);
        write_out(out);
    }
    // The header goes out whole before anything else of this run.
    void write_out(const std::string& out) {
        if (out.empty()) return;
        // A trace into a pipe whose reader has gone: the write's SIGPIPE is held back on this thread
        // and taken away again, so that it cannot end the run (a trace changes nothing the run does).
        sigset_t pipe_signal, before;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        if (pipe_) ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE && pipe_) take_pipe_signal(pipe_signal);
            if (n <= 0) break;  // a trace that cannot be written changes nothing the run does
            done += static_cast<std::size_t>(n);
        }
        if (pipe_) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    int fd() const { return fd_; }
    std::uint64_t signal_start_ms() const { return signal_start_ms_; }

  private:
    // The SIGPIPE that the failed write raised for this thread, pending while it is held back. One
    // that was pending for the whole process is left to it.
    static void take_pipe_signal(const sigset_t& pipe_signal) {
        const timespec now{};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    std::uint64_t since_start() const {
        const std::uint64_t now = now_ms();
        return now > start_ms_ ? now - start_ms_ : 0;
    }

    // A named pipe or a socket: a write can raise SIGPIPE.
    static bool is_pipe(int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    }

    const int fd_;
    const bool pipe_;
    const std::uint64_t start_ms_;
    const std::uint64_t signal_start_ms_;  // start_ms_ on the clock a signal handler reads
    std::mutex lock_;                      // taken by the program's thread and by the line's receive thread
    TraceText text_;
};

namespace {

std::string header(const std::string& program) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char when[40];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return "# " + program + " trace, pid " + std::to_string(::getpid()) + ", started " + when + "\n";
}

}  // namespace

std::shared_ptr<Trace> open_trace(const std::string& path, const std::string& program, std::string* error) {
    // O_NONBLOCK only for the open itself: a named pipe that nobody reads fails (ENXIO) instead of
    // holding up the start. A directory fails with EISDIR.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto trace = std::make_shared<Trace>(fd, now_ms());
    trace->write_out(header(program));
    return trace;
}

void trace_event(Trace& trace, std::string_view what) {
    trace.event(what);
}

// ---- the traced line

namespace {

const char* on_off(bool on) {
    return on ? "on" : "off";
}

class TracedLine final : public Line {
  public:
    TracedLine(std::unique_ptr<Line> line, std::shared_ptr<Trace> trace)
        : line_(std::move(line)), trace_(std::move(trace)) {}
    ~TracedLine() override {
        line_.reset();  // its receive thread ends first, so that nothing comes after the end
        trace_->event("end");
    }

    bool set_rate(std::uint32_t bps) override {
        const bool ok = line_->set_rate(bps);
        if (!ok) {
            trace_->event("rate " + std::to_string(bps) + " refused: " + line_->last_error());
        } else if (bps != rate_) {
            trace_->event("rate " + std::to_string(bps));
            rate_ = bps;
        }
        return ok;
    }
    void set_dtr(bool on) override {
        if (dtr_ != static_cast<int>(on)) trace_->event(std::string("DTR ") + on_off(on));
        dtr_ = on;
        line_->set_dtr(on);
    }
    void set_rts(bool on) override {
        if (rts_ != static_cast<int>(on)) trace_->event(std::string("RTS ") + on_off(on));
        rts_ = on;
        line_->set_rts(on);
    }
    bool cts() override { return seen_cts(line_->cts()); }
    bool tx_ready() override { return line_->tx_ready(); }
    bool write_byte(std::uint8_t byte) override {
        trace_->bytes(TraceText::Way::sent, &byte, 1);
        return said_if_gone(line_->write_byte(byte));
    }
    std::size_t tx_room() override { return line_->tx_room(); }
    bool write_bytes(const std::uint8_t* data, std::size_t n) override {
        trace_->bytes(TraceText::Way::sent, data, n);
        return said_if_gone(line_->write_bytes(data, n));
    }
    void set_gathering(bool on) override { line_->set_gathering(on); }
    bool flush() override { return said_if_gone(line_->flush()); }
    void pause_for_room(unsigned ms) override { line_->pause_for_room(ms); }
    // A line's own wait looks at CTS without the trace seeing it: the trace looks too, before and
    // after, so that a wait held up by CTS shows why.
    bool wait_for_room(unsigned ms) override {
        seen_cts(line_->cts());
        const bool room = line_->wait_for_room(ms);
        seen_cts(line_->cts());
        return room;
    }
    void start(Receiver receive) override {
        line_->start([trace = trace_, receive = std::move(receive)](std::uint8_t byte) {
            trace->bytes(TraceText::Way::received, &byte, 1);
            receive(byte);
        });
    }
    void start_bursts(Bursts receive) override {
        line_->start_bursts(
            [trace = trace_, receive = std::move(receive)](const std::uint8_t* bytes, std::size_t n) {
                if (n > 0) trace->bytes(TraceText::Way::received, bytes, n);
                return receive(bytes, n);
            });
    }
    void stop() override { line_->stop(); }
    bool gone() const override {
        const bool gone = line_->gone();
        if (gone && !gone_said_.exchange(true)) trace_->event("gone: " + line_->last_error());
        return gone;
    }
    std::string last_error() const override { return line_->last_error(); }
    bool unpaced_pty() const override { return line_->unpaced_pty(); }

  private:
    bool seen_cts(bool on) {
        if (cts_.exchange(on) != static_cast<int>(on)) trace_->event(std::string("CTS ") + on_off(on));
        return on;
    }
    // A send that failed on a line that has gone says so once.
    bool said_if_gone(bool ok) const {
        if (!ok) gone();
        return ok;
    }

    std::unique_ptr<Line> line_;
    std::shared_ptr<Trace> trace_;
    int dtr_ = -1;  // as last set: -1 not yet, else 0 or 1
    int rts_ = -1;
    std::atomic<int> cts_{-1};  // as last seen
    mutable std::atomic<bool> gone_said_{false};
    std::uint32_t rate_ = 0;  // as last set
};

}  // namespace

std::unique_ptr<Line> traced_line(std::unique_ptr<Line> line, std::shared_ptr<Trace> trace,
                                  const std::string& opened) {
    trace->event("open " + opened);
    return std::make_unique<TracedLine>(std::move(line), std::move(trace));
}

// ---- the drivers' notes

namespace {

// Never destroyed, so that a note from a late exit path finds it still there.
std::shared_ptr<Trace>& program_trace_holder() {
    static auto* holder = new std::shared_ptr<Trace>;
    return *holder;
}
std::atomic<Trace*> program_trace{nullptr};

}  // namespace

// ---- the last lines of a run that a signal ends

namespace {

// The program's trace as a signal handler sees it: its descriptor (-1: none) and its start.
std::atomic<int> signal_trace_fd{-1};
std::atomic<std::uint64_t> signal_trace_start_ms{0};

// Appends "  1.234" (the trace's time, right-aligned in 7 columns) at `to`; the characters written.
std::size_t put_time(char* to, std::uint64_t ms) {
    char digits[24];
    std::size_t n = 0;
    std::uint64_t seconds = ms / 1000;
    do {
        digits[n++] = static_cast<char>('0' + seconds % 10);
        seconds /= 10;
    } while (seconds > 0);
    std::size_t at = 0;
    for (std::size_t pad = n + 4; pad < 7; ++pad) to[at++] = ' ';
    while (n > 0) to[at++] = digits[--n];
    to[at++] = '.';
    to[at++] = static_cast<char>('0' + ms % 1000 / 100);
    to[at++] = static_cast<char>('0' + ms % 100 / 10);
    to[at++] = static_cast<char>('0' + ms % 10);
    return at;
}

std::size_t put_text(char* to, const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') {
        to[n] = text[n];
        ++n;
    }
    return n;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGINT:
            return "SIGINT";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "a signal";
    }
}

// The signal's last lines, on the signal's own path, so only async-signal-safe calls: the byte the
// line sent as the program ended (the cancel, ESC), and the end with the signal's name, made up on
// the stack and written with one write. The line of data the run had begun (under the lock a
// signal may have interrupted) is not in it.
void record_signal_end(int sig) {
    const int fd = signal_trace_fd.load();
    if (fd < 0) return;
    const std::uint64_t now = signal_safe_ms();
    const std::uint64_t start = signal_trace_start_ms.load();
    const std::uint64_t ms = now > start ? now - start : 0;
    char line[128];
    std::size_t n = 0;
    const int byte = byte_on_signal();
    if (byte >= 0 && byte_sent_on_signal()) {
        n += put_time(line + n, ms);
        n += put_text(line + n, " > ");
        n += render(static_cast<std::uint8_t>(byte), line + n);
        line[n++] = '\n';
    }
    n += put_time(line + n, ms);
    n += put_text(line + n, " end by ");
    n += put_text(line + n, signal_name(sig));
    line[n++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, line, n);
}

}  // namespace

void set_program_trace(std::shared_ptr<Trace> trace) {
    signal_trace_fd.store(-1);
    if (trace) {
        signal_trace_start_ms.store(trace->signal_start_ms());
        signal_trace_fd.store(trace->fd());
        set_signal_record(record_signal_end);
    } else {
        set_signal_record(nullptr);
    }
    program_trace.store(trace.get());
    program_trace_holder() = std::move(trace);
}

void trace_note(std::string_view what) {
    if (Trace* trace = program_trace.load()) trace->event(what);
}

}  // namespace host
