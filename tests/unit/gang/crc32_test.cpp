// CRC-32 as zlib computes it.
#include "gang/crc32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace gang {
namespace {

// Three known answers pin down the starting value, the polynomial and the final inversion
// together: a fault in one of them would change the sum of the nine digits.
TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32_update(0, "", 0), 0u);
    EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);  // the check value of CRC-32/ISO-HDLC
    EXPECT_EQ(crc32_update(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Crc32, ContinuesAcrossPieces) {
    // A finished sum is also a valid starting value, so a caller can sum data piecewise without
    // keeping other state; 12345 then 6789 must equal the nine digits in one call.
    const std::uint32_t first = crc32_update(0, "12345", 5);
    EXPECT_EQ(crc32_update(first, "6789", 4), 0xCBF43926u);
}

TEST(Crc32, OfAFileLargerThanOneRead) {
    char path[] = "/tmp/gang_crc_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string content;
    for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7);
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // file before they are read back.
    std::ofstream(path, std::ios::binary) << content;
    FileSum sum;
    std::string error;
    ASSERT_TRUE(file_crc32(path, &sum, &error)) << error;
    EXPECT_EQ(sum.size, content.size());
    EXPECT_EQ(sum.crc32, crc32_update(0, content.data(), content.size()));
    ::unlink(path);
    EXPECT_FALSE(file_crc32(path, &sum, &error));
    EXPECT_EQ(error, std::string(path) + ": cannot open: No such file or directory");
}

}  // namespace
}  // namespace gang
