// CRC-32 by a table of 256 entries (the contract is in crc32.h).
#include "gang/crc32.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/owned_fd.h"

namespace gang {

namespace {

// Computes CRC-32 checksums a byte at a time through a table built at compile time, for a block of
// memory or for a whole file read in blocks, where each block's result is passed back in to
// continue the sum.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Undoes the inversion that ended the previous call, so sums chain across blocks; a first call
    // with 0 thus starts at FFFFFFFF.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool file_crc32(const std::string& path, FileSum* sum, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    host::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    *sum = FileSum{};
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": cannot read: " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        sum->crc32 = crc32_update(sum->crc32, buffer, static_cast<std::size_t>(n));
        sum->size += static_cast<std::uint64_t>(n);
    }
}

}  // namespace gang
