// The file commands and the file probes. The load and save commands land here; until then both are
// a command error.
#include "mx40c/filecmdc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "host/files.h"
#include "mx40c/results.h"

int isfexist(const char* fname) {
    const int fd = ::open(fname, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        host::file_failed(errno, host::FileOp::open_read);
        return 0;
    }
    struct stat st {};
    const bool exists = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return exists ? 1 : 0;
}

std::uint32_t getfsize(std::FILE* fp) {
    const off_t here = ::ftello(fp);
    if (here < 0 || ::fseeko(fp, 0, SEEK_END) != 0) return 0;
    const off_t end = ::ftello(fp);
    ::fseeko(fp, here, SEEK_SET);
    if (end < 0) return 0;
    constexpr off_t largest = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(end > largest ? largest : end);
}

std::uint16_t load_cmd(const char*) {
    return result::command_error;
}

std::uint16_t save_cmd(const char*) {
    return result::command_error;
}
