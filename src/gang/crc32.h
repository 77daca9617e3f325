// CRC-32 as zlib's crc32() and PKZIP compute it (IEEE 802.3: reflected polynomial EDB88320,
// starting at FFFFFFFF, inverted at the end), so that an image's checksum can be compared with what
// `crc32`, `rhash` or a zip listing says of the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gang {

// Continues `crc` (0 for the start) over `size` bytes.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

struct FileSum {
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
};

// The CRC-32 and size of the file at `path`, read whole. False with *error ("PATH: cannot open: ...").
bool file_crc32(const std::string& path, FileSum* sum, std::string* error);

}  // namespace gang
