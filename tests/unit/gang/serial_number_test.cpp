// Serial numbers as bytes, and images patched with them, read back with the unit's own record readers.
#include "gang/serial_number.h"

#include <gtest/gtest.h>

#include <map>

#include "sim/records.h"

namespace gang {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One conversion that must succeed: the number, the field's size in bytes, the format and the
// exact bytes expected. The name becomes the suffix of the generated test, so it must be unique
// within the list and made of letters and digits.
struct FormatCase {
    const char* name;
    std::uint64_t number;
    unsigned size;
    SerialFormat format;
    Bytes bytes;
};

class SerialBytes : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SerialBytes, AreTheNumberInItsFormat) {
    const FormatCase& c = GetParam();
    Bytes bytes;
    std::string error;
    // ASSERT rather than EXPECT: after a refusal the comparison below would only add a second,
    // misleading failure.
    ASSERT_TRUE(serial_bytes(c.number, c.size, c.format, &bytes, &error)) << error;
    EXPECT_EQ(bytes, c.bytes);
}

// 1007 is 3EF in hex, so four ASCII hex characters read 03EF, with capital letters. As BCD, three
// bytes hold the six digits 001007, packed two to a byte as 00 10 07. The ten-byte case asks for
// more bytes than a 64-bit number has, so the surplus must come out as leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Serial, SerialBytes,
    ::testing::Values(
        FormatCase{"Le", 0x1234, 4, SerialFormat::le, {0x34, 0x12, 0, 0}},
        FormatCase{"Be", 0x1234, 4, SerialFormat::be, {0, 0, 0x12, 0x34}},
        FormatCase{"Bcd", 1007, 3, SerialFormat::bcd, {0x00, 0x10, 0x07}},
        FormatCase{"AsciiHex", 1007, 4, SerialFormat::ascii_hex, {'0', '3', 'E', 'F'}},
        FormatCase{"AsciiDec", 1007, 6, SerialFormat::ascii_dec, {'0', '0', '1', '0', '0', '7'}},
        FormatCase{"LeFullByte", 255, 1, SerialFormat::le, {0xFF}},
        FormatCase{"BeWiderThan64Bits", 1, 10, SerialFormat::be, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        FormatCase{"BcdLargest", 9999, 2, SerialFormat::bcd, {0x99, 0x99}}),
    [](const auto& info) { return std::string(info.param.name); });

// A number one past the largest its field can hold, so an off-by-one in the limit shows up here.
struct TooLarge {
    const char* name;
    std::uint64_t number;
    unsigned size;
    SerialFormat format;
};

class SerialTooLarge : public ::testing::TestWithParam<TooLarge> {};

TEST_P(SerialTooLarge, IsRefusedNotCut) {
    const TooLarge& c = GetParam();
    Bytes bytes;
    std::string error;
    EXPECT_FALSE(serial_bytes(c.number, c.size, c.format, &bytes, &error));
    // The number is written in decimal whatever the format, and "byte" is singular for a size of
    // 1: "serial number 256 does not fit 1 byte as le".
    EXPECT_EQ(error, "serial number " + std::to_string(c.number) + " does not fit " + std::to_string(c.size) +
                         (c.size == 1 ? " byte" : " bytes") + " as " + serial_format_name(c.format));
}

// The largest values that fit are 255, 65535, 9999, FFFF and 999. LeFullByte and BcdLargest above
// check that the limit itself is still accepted.
INSTANTIATE_TEST_SUITE_P(Serial, SerialTooLarge,
                         ::testing::Values(TooLarge{"Le", 256, 1, SerialFormat::le},
                                           TooLarge{"Be", 65536, 2, SerialFormat::be},
                                           TooLarge{"Bcd", 10000, 2, SerialFormat::bcd},
                                           TooLarge{"AsciiHex", 0x10000, 4, SerialFormat::ascii_hex},
                                           TooLarge{"AsciiDec", 1000, 3, SerialFormat::ascii_dec}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Serial, FormatNames) {
    SerialFormat format{};
    // Parsing a name and printing it again must give the same text, so the two functions have to
    // be changed together when a format is added.
    for (const char* name : {"le", "be", "bcd", "ascii-hex", "ascii-dec"}) {
        ASSERT_TRUE(parse_serial_format(name, &format)) << name;
        EXPECT_STREQ(serial_format_name(format), name);
    }
    // Names match exactly: no other case, and no common beginning of two names.
    EXPECT_FALSE(parse_serial_format("LE", &format));
    EXPECT_FALSE(parse_serial_format("ascii", &format));
}

// What the unit puts into buffer RAM from a text image loaded with `offset`, by the unit's readers:
// buffer address -> byte. Every line up to the end record must be a good record.
std::map<std::uint32_t, std::uint8_t> loaded(bool intel, const std::string& image, std::uint32_t offset) {
    std::map<std::uint32_t, std::uint8_t> ram;
    // The readers live outside the loop because an extended address record changes where the
    // records after it land. A fresh reader per line would lose that.
    sim::IhexReader ihex;
    sim::SrecReader srec;
    std::size_t at = 0;
    while (at < image.size()) {
        std::size_t lf = image.find('\n', at);
        // A last line without a line end runs to the end of the image; `at` then passes the size
        // and the loop stops.
        if (lf == std::string::npos) lf = image.size();
        const std::string line = image.substr(at, lf - at);
        at = lf + 1;
        sim::Record record;
        const sim::RecordStatus status = intel ? ihex.read(line, record) : srec.read(line, record);
        // EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a map.
        EXPECT_EQ(status, sim::RecordStatus::ok) << line;
        // Text behind the end record is not read, so an image may carry a tail that is no record
        // at all.
        if (record.kind == sim::Record::Kind::end) break;
        // A later record overwrites an earlier one at the same address, so the map's size counts
        // distinct addresses, not bytes read.
        for (std::size_t i = 0; i < record.data.size(); ++i)
            ram[record.address_of(i) - offset] = record.data[i];
    }
    return ram;
}

// Two 16-byte records at 100 and 110 whose data runs from 00 to 1F. Address 100+n holds n, so an
// untouched byte can be told from its address: 10D holds 0D.
const std::string intel_image =
    ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
    ":10011000101112131415161718191A1B1C1D1E1F67\r\n"
    ":00000001FF\r\n";

TEST(SerialPatch, IntelBytesGoIntoTheRecordsThatHoldThemWithTheirChecksumsRight) {
    std::string patched;
    std::string error;
    // 4 bytes from 10E: two in the first record, two in the second.
    ASSERT_TRUE(patch_image(TransferForm::intel_hex, intel_image, 0, 0x10E, {0xAA, 0xBB, 0xCC, 0xDD},
                            &patched, &error))
        << error;
    // There is no checksum assertion here: the test relies on loaded() expecting an ok status from
    // the reader for the records it reads.
    auto ram = loaded(true, patched, 0);
    EXPECT_EQ(ram.size(), 32u);  // no record was added
    // 10D and 112 are the neighbours on either side of the patched run and must keep their old
    // values.
    EXPECT_EQ(ram[0x10D], 0x0D);
    EXPECT_EQ(ram[0x10E], 0xAA);
    EXPECT_EQ(ram[0x10F], 0xBB);
    EXPECT_EQ(ram[0x110], 0xCC);
    EXPECT_EQ(ram[0x111], 0xDD);
    EXPECT_EQ(ram[0x112], 0x12);
    EXPECT_NE(patched.find("\r\n:00000001FF\r\n"), std::string::npos);  // line ends kept
}

TEST(SerialPatch, TheLoadOffsetIsTakenIntoAccount) {
    // Loaded with offset 100, record address 10E lands at buffer address 0E.
    std::string patched;
    std::string error;
    ASSERT_TRUE(patch_image(TransferForm::intel_hex, intel_image, 0x100, 0x0E, {0x55}, &patched, &error))
        << error;
    // loaded() takes the same offset off again: 10E - 100 = 0E.
    auto ram = loaded(true, patched, 0x100);
    EXPECT_EQ(ram[0x0E], 0x55);
    EXPECT_EQ(ram[0x0D], 0x0D);
}

TEST(SerialPatch, IntelBytesNoRecordHoldsGetRecordsOfTheirOwnBeforeTheEnd) {
    std::string patched;
    std::string error;
    // 20 bytes from 2FFF8, across a 16-byte boundary and a 64 KiB one: type 04 records first.
    Bytes serial(20);
    // The values run from C0 to D3, all different, so a byte that is shifted or repeated at a
    // record boundary is noticed.
    for (std::size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<std::uint8_t>(0xC0 + i);
    ASSERT_TRUE(patch_image(TransferForm::intel_hex, intel_image, 0, 0x2FFF8, serial, &patched, &error))
        << error;
    auto ram = loaded(true, patched, 0);
    // The run ends at 3000B: 8 bytes lie below 30000 and 12 from there on, which is why both upper
    // halves, 0002 and 0003, are looked for below.
    for (std::size_t i = 0; i < serial.size(); ++i) EXPECT_EQ(ram[0x2FFF8 + i], serial[i]) << i;
    EXPECT_EQ(ram[0x100], 0x00);
    // The end record with its CR LF is 13 characters. It must stay last, because a reader stops
    // there and would miss records put behind it.
    EXPECT_EQ(patched.substr(patched.size() - 13), ":00000001FF\r\n");
    // The checksum brings the record's byte sum to zero: 02+04+02 is 08, so F8; with 0003 it is
    // 09, so F7. The added lines take CR LF like the rest of the image.
    EXPECT_NE(patched.find(":020000040002F8\r\n"), std::string::npos);
    EXPECT_NE(patched.find(":020000040003F7\r\n"), std::string::npos);
}

TEST(SerialPatch, AnAddedRecordsExtendedAddressDoesNotMoveTheFilesOwnRecords) {
    // The file's records stand under a type 04 record of 0001; the number goes below 64 KiB.
    const std::string image =
        ":020000040001F9\n"
        ":040000001122334452\n"
        ":00000001FF\n";
    std::string patched;
    std::string error;
    ASSERT_TRUE(patch_image(TransferForm::intel_hex, image, 0, 0x20, {0x99}, &patched, &error)) << error;
    auto ram = loaded(true, patched, 0);
    // The file's own record must still be read under upper half 0001, wherever the new records
    // were put.
    EXPECT_EQ(ram[0x10000], 0x11);
    EXPECT_EQ(ram[0x20], 0x99);
    // A byte here would mean that the new record was read under the file's upper half 0001 instead
    // of 0000.
    EXPECT_EQ(ram.count(0x10020), 0u);
}

TEST(SerialPatch, MotorolaBytesGoIntoTheirRecordsOrRecordsOfTheirOwn) {
    const std::string image =
        "S00600004844521B\n"
        "S1130000000102030405060708090A0B0C0D0E0F74\n"
        "S9030000FC\n";
    std::string patched;
    std::string error;
    // The S1 record covers 00 to 0F, so the first two bytes are patched in place and the third, at
    // 10, falls just behind it.
    ASSERT_TRUE(patch_image(TransferForm::motorola_s, image, 0, 0x0E, {0x10, 0x20, 0x30}, &patched, &error))
        << error;
    auto ram = loaded(false, patched, 0);
    EXPECT_EQ(ram[0x0D], 0x0D);
    EXPECT_EQ(ram[0x0E], 0x10);
    EXPECT_EQ(ram[0x0F], 0x20);
    EXPECT_EQ(ram[0x10], 0x30);  // in a record of its own
    EXPECT_EQ(patched.substr(patched.size() - 11), "S9030000FC\n");

    // This starts from the unpatched image again and reuses `patched`, so patch_image must replace
    // the old text. If it appended, loaded() would stop at the first S9 record and miss the new
    // byte.
    ASSERT_TRUE(patch_image(TransferForm::motorola_s, image, 0, 0x123456, {0x77}, &patched, &error)) << error;
    ram = loaded(false, patched, 0);
    EXPECT_EQ(ram[0x123456], 0x77);
    EXPECT_NE(patched.find("\nS2"), std::string::npos);  // a 24-bit address needs S2
}

TEST(SerialPatch, AFileWithoutAnEndRecordGetsTheRecordsAtItsEnd) {
    const std::string image = "S1130000000102030405060708090A0B0C0D0E0F74";  // no line end either
    std::string patched;
    std::string error;
    ASSERT_TRUE(patch_image(TransferForm::motorola_s, image, 0, 0x40, {0xAB}, &patched, &error)) << error;
    // rfind with position 0 tests for a beginning. The last record had no line end, so one must be
    // added before the new record, or the two would run together on one line.
    EXPECT_EQ(patched.rfind(image + "\n", 0), 0u);
    auto ram = loaded(false, patched, 0);
    EXPECT_EQ(ram[0x40], 0xAB);
    EXPECT_EQ(ram[0x00], 0x00);
}

TEST(SerialPatch, WhatFollowsACtrlZOrTheEndRecordStaysAsItWas) {
    // The hex escape ends at the colon, which is no hex digit. A tail starting with a letter from
    // A to F would be swallowed into the escape.
    const std::string tail = "\x1A:garbage\n";
    std::string patched;
    std::string error;
    ASSERT_TRUE(patch_image(TransferForm::intel_hex, intel_image + tail, 0, 0x100, {0xEE}, &patched, &error))
        << error;
    EXPECT_EQ(patched.substr(patched.size() - tail.size()), tail);
    EXPECT_EQ(loaded(true, patched, 0)[0x100], 0xEE);
}

TEST(SerialPatch, ADamagedRecordIsRefusedByItsLine) {
    // The bytes are those of the first record in intel_image, whose checksum is 77; here it says
    // 79.
    const std::string image = ":10010000000102030405060708090A0B0C0D0E0F79\n:00000001FF\n";
    std::string patched;
    std::string error;
    // The patch address lies in the damaged record. Writing the byte with a freshly computed
    // checksum would hide the damage, so the image is refused.
    EXPECT_FALSE(patch_image(TransferForm::intel_hex, image, 0, 0x100, {1}, &patched, &error));
    EXPECT_EQ(error, "line 1: the record's checksum is wrong");
}

TEST(SerialPatch, BinaryBytesLandAtAddressPlusOffset) {
    std::string image(64, '\0');
    std::string patched;
    std::string error;
    // With offset 10, file position 10 is buffer address 0: buffer 4 is file position 14.
    ASSERT_TRUE(patch_image(TransferForm::binary, image, 10, 4, {1, 2}, &patched, &error)) << error;
    EXPECT_EQ(patched.size(), image.size());
    EXPECT_EQ(patched[14], 1);
    EXPECT_EQ(patched[15], 2);
    EXPECT_EQ(patched[13], 0);
    EXPECT_EQ(image[14], 0);  // the image itself is left alone
}

TEST(SerialPatch, RecordAddressesPastFFFFFFFFAreRefused) {
    std::string patched;
    std::string error;
    // FFFFFFF0 + F is FFFFFFFF, the last 32-bit address. Two bytes would need 100000000 as well;
    // one byte, tried below, just fits.
    EXPECT_FALSE(
        patch_image(TransferForm::intel_hex, intel_image, 0xFFFFFFF0, 0xF, {1, 2}, &patched, &error));
    EXPECT_EQ(error, "the serial number's record addresses pass FFFFFFFF");
    EXPECT_TRUE(patch_image(TransferForm::intel_hex, intel_image, 0xFFFFFFF0, 0xF, {1}, &patched, &error))
        << error;
}

TEST(SerialPatch, BinaryBytesPastTheFileAreRefused) {
    std::string patched;
    std::string error;
    // Buffer address 11 plus offset 4 is file position 15, the last of 16, so the second byte has
    // no place. One address lower, the bytes take positions 14 and 15 and fit. The message gives
    // the address in hex, B.
    EXPECT_FALSE(patch_image(TransferForm::binary, std::string(16, 'x'), 4, 11, {1, 2}, &patched, &error));
    EXPECT_EQ(
        error,
        "the serial number at buffer address B (2 bytes) lies past the end of the file (16 bytes, offset 4)");
    EXPECT_TRUE(patch_image(TransferForm::binary, std::string(16, 'x'), 4, 10, {1, 2}, &patched, &error));
}

}  // namespace
}  // namespace gang
