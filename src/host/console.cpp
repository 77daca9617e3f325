#include "host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "host/cp932_table.h"
#include "host/keyboard.h"
#include "host/tty.h"

namespace host {
namespace {

// The first write error of standard output and of standard error: an errno, unknown_reason, or 0
// while there is none.
constexpr int unknown_reason = -1;
std::atomic<int> g_out_error{0};
std::atomic<int> g_err_error{0};

// After a write or flush of stdout or stderr: a failure is kept, with the reason the call left.
void note_written(std::FILE* stream, bool ok, int reason) {
    if (ok) return;
    int expected = 0;
    (stream == stdout ? g_out_error : g_err_error).compare_exchange_strong(expected, reason);
}
void note_written(std::FILE* stream, bool ok) {
    note_written(stream, ok, errno != 0 ? errno : unknown_reason);
}

// The real streams: standard output through stdio (buffered, so that many small writes stay cheap),
// standard error unbuffered, direct console output to the controlling terminal.
class RealConsole : public ConsoleBackend {
  public:
    void write(Stream stream, std::string_view bytes) override {
        switch (stream) {
            case Stream::out:
                note_written(stdout, std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size());
                break;
            case Stream::err:
                note_written(stderr, std::fwrite(bytes.data(), 1, bytes.size(), stderr) == bytes.size() &&
                                         std::fflush(stderr) == 0);
                break;
            case Stream::console:
                tty_write(bytes.data(), bytes.size());
                break;
        }
    }
    void flush_out() override { note_written(stdout, std::fflush(stdout) == 0); }
    bool read_line(char* buf, int size) override {
        // What the operator types stays in the terminal until a line read takes it, where emptying
        // the keyboard after a command reaches it: the program itself holds nothing it has not used.
        // (A buffered read could take a line typed ahead along with the one asked for.)
        static std::once_flag unbuffered;
        std::call_once(unbuffered, [] {
            if (::isatty(STDIN_FILENO)) std::setvbuf(stdin, nullptr, _IONBF, 0);
        });
        return std::fgets(buf, size, stdin) != nullptr;
    }
};

RealConsole g_real_console;
std::atomic<ConsoleBackend*> g_console{nullptr};
std::atomic<Encoding> g_encoding{Encoding::utf8};

// One code point from UTF-8; false (and one byte consumed) when the bytes are not valid UTF-8.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return false;
    }
    char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        v = (v << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min_for_len[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    cp = v;
    return true;
}

void append_cp932(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    const Cp932Row* end = cp932_rows + cp932_row_count;
    const Cp932Row* row =
        std::lower_bound(cp932_rows, end, cp, [](const Cp932Row& r, char32_t v) { return r.unicode < v; });
    if (cp > 0xFFFF || row == end || row->unicode != cp) {
        out.push_back('?');
        return;
    }
    if (row->code > 0xFF) out.push_back(static_cast<char>(row->code >> 8));
    out.push_back(static_cast<char>(row->code & 0xFF));
}

void write_stream(Stream stream, std::string_view utf8) {
    ConsoleBackend& c = console_backend();
    // Whatever standard output still holds goes first, so the screen keeps the order of writing.
    if (stream != Stream::out) c.flush_out();
    if (output_encoding() == Encoding::utf8) {
        c.write(stream, utf8);
    } else {
        c.write(stream, encode_output(utf8));
    }
}

}  // namespace

void set_console_backend(ConsoleBackend* backend) {
    g_console.store(backend);
}

ConsoleBackend& console_backend() {
    ConsoleBackend* c = g_console.load();
    return c ? *c : g_real_console;
}

void set_output_encoding(Encoding e) {
    g_encoding.store(e);
}
Encoding output_encoding() {
    return g_encoding.load();
}

std::string encode_output(std::string_view utf8) {
    if (output_encoding() == Encoding::utf8) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        if (next_code_point(utf8, i, cp))
            append_cp932(out, cp);
        else
            out.push_back('?');
    }
    return out;
}

std::string katakana_bytes(std::uint8_t byte) {
    if (byte < 0xA0 || byte > 0xDF) return {};
    if (output_encoding() == Encoding::cp932) return std::string(1, static_cast<char>(byte));
    if (byte == 0xA0) return " ";
    // Half-width katakana U+FF61..U+FF9F in UTF-8: EF BD A1..BF, then EF BE 80..9F.
    char32_t cp = 0xFF61 + (byte - 0xA1);
    std::string s;
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    return s;
}

void out_write(std::string_view utf8) {
    write_stream(Stream::out, utf8);
}
void out_bytes(std::string_view bytes) {
    console_backend().write(Stream::out, bytes);
}
void err_write(std::string_view utf8) {
    write_stream(Stream::err, utf8);
}
void err_bytes(std::string_view bytes) {
    ConsoleBackend& c = console_backend();
    c.flush_out();
    c.write(Stream::err, bytes);
}
void con_write(std::string_view utf8) {
    write_stream(Stream::console, utf8);
}
void out_flush() {
    console_backend().flush_out();
}

int status_after_output(const char* program, int status) {
    out_flush();
    // A stream written through stdio straight away shows only its error indicator.
    note_written(stdout, std::ferror(stdout) == 0, unknown_reason);
    note_written(stderr, std::ferror(stderr) == 0, unknown_reason);
    for (const auto& [stream, error] : {std::pair{"standard output", g_out_error.load()},
                                        std::pair{"standard error", g_err_error.load()}}) {
        if (error == 0) continue;
        if (error == unknown_reason) {
            std::fprintf(stderr, "%s: write error on %s\n", program, stream);
        } else {
            std::fprintf(stderr, "%s: write error on %s: %s\n", program, stream, std::strerror(error));
        }
        std::fflush(stderr);
        return 1;
    }
    return status;
}

std::string vformat(const char* fmt, va_list ap) {
    char small[512];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string s;
    if (n < 0) {
        va_end(again);
        return s;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        s.assign(small, static_cast<std::size_t>(n));
    } else {
        s.resize(static_cast<std::size_t>(n));
        std::vsnprintf(s.data(), s.size() + 1, fmt, again);
    }
    va_end(again);
    return s;
}

void out_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    out_write(s);
}

void err_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    err_write(s);
}

void con_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    con_write(s);
}

namespace {

// A line read with the terminal in line mode for the read only; `cut` drops the rest of a long line.
// Line mode comes before the question goes out: an answer typed the moment it shows would otherwise
// reach the terminal in command mode, its Enter a bare CR that never ends the line.
bool read_line_in_line_mode(char* buf, int size, bool cut) {
    ConsoleBackend& c = console_backend();
    bool was_command = term_in_command_mode();
    if (was_command) term_line_mode();
    c.flush_out();
    // Cleared first, so that a line end found afterwards was read, even after a NUL byte in the line.
    std::memset(buf, 0, static_cast<std::size_t>(size));
    bool got = c.read_line(buf, size);
    if (got && cut && std::memchr(buf, '\n', static_cast<std::size_t>(size)) == nullptr) {
        char rest[256];
        do {
            std::memset(rest, 0, sizeof rest);
        } while (c.read_line(rest, sizeof rest) && std::memchr(rest, '\n', sizeof rest) == nullptr);
    }
    if (was_command) term_command_mode();
    return got;
}

}  // namespace

bool in_line(char* buf, int size) {
    return read_line_in_line_mode(buf, size, false);
}

bool in_line_cut(char* buf, int size) {
    return read_line_in_line_mode(buf, size, true);
}

}  // namespace host
