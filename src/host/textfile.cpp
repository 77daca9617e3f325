// DOS text mode over a binary stream, as textfile.h gives its rules: a read drops CR and stays ended
// at a Ctrl-Z; a write puts CR before each LF.
#include "host/textfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files.h"

namespace host {
namespace {

constexpr int ctrl_z = 0x1A;

// Reports the failure behind a short read or write, keeping errno for the caller.
void report(FileOp op) {
    const int err = errno;
    file_failed(err, op);
    errno = err;
}

// The next character a text read sees: CRs are passed over, and a Ctrl-Z is put back so that every
// later read meets it again and the text stays ended. EOF at the end (or at a read error).
int next_text_char(std::FILE* f) {
    for (;;) {
        // The stream is this thread's alone: no lock per character. The read that sets the error
        // indicator sets errno too, so it needs no clearing first.
        const int c = getc_unlocked(f);
        if (c == EOF) {
            if (std::ferror(f)) report(FileOp::read);
            return EOF;
        }
        if (c == '\r') continue;
        if (c == ctrl_z) {
            std::ungetc(c, f);
            return EOF;
        }
        return c;
    }
}

}  // namespace

int text_read_line(std::FILE* f, char* buf, int max_chars) {
    int stored = 0;
    while (stored < max_chars) {
        const int c = next_text_char(f);
        if (c == EOF) break;
        buf[stored++] = static_cast<char>(c);
        if (c == '\n') {
            buf[stored] = '\0';
            return stored;
        }
    }
    // The text of a full part is followed by its line end when that comes next.
    if (stored == max_chars) {
        const int c = next_text_char(f);
        if (c == '\n') {
            buf[stored++] = '\n';
        } else if (c != EOF) {
            std::ungetc(c, f);
        }
    }
    buf[stored] = '\0';
    return stored;
}

bool text_at_end(std::FILE* f) {
    const int c = next_text_char(f);
    if (c == EOF) return true;
    std::ungetc(c, f);
    return false;
}

bool text_write(std::FILE* f, const char* text) {
    for (;;) {
        const char* lf = std::strchr(text, '\n');
        const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - text) : std::strlen(text);
        if (n > 0 && std::fwrite(text, 1, n, f) != n) break;
        if (lf == nullptr) return true;
        if (std::fwrite("\r\n", 1, 2, f) != 2) break;
        text = lf + 1;
    }
    report(FileOp::write);
    return false;
}

bool binary_write(std::FILE* f, const void* data, std::size_t n) {
    if (std::fwrite(data, 1, n, f) == n && std::fflush(f) == 0) return true;
    report(FileOp::write);
    return false;
}

bool file_commit(std::FILE* f) {
    if (std::fflush(f) != 0) {
        report(FileOp::write);
        return false;
    }
    const int fd = ::fileno(f);
    if (fd < 0 || ::fsync(fd) == 0) return true;  // a stream without a descriptor has nothing to sync
    // A terminal, a pipe or a device such as /dev/full cannot be synced; what it took, it took.
    if (errno == EINVAL || errno == EROFS || errno == ENOTSUP) return true;
    report(FileOp::write);
    return false;
}

}  // namespace host
