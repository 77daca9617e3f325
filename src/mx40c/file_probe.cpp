#include "mx40c/file_probe.h"

#include <sys/stat.h>

#include <limits>

#include "host/files.h"

int isfexist(const char* fname) {
    // A named pipe is not opened to be looked at: the open and close would meet a writer waiting for
    // its reader, which would then write into a pipe that nobody reads, and the load's own open
    // would find no writer left.
    struct stat named {};
    if (::stat(fname, &named) == 0 && S_ISFIFO(named.st_mode)) return 1;
    std::FILE* f = host::file_open_now(fname, "rb");  // refuses a directory, says a critical error
    if (f == nullptr) return 0;
    std::fclose(f);
    return 1;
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
