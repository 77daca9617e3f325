// DOS text mode on the files of the transfers: CRs dropped and Ctrl-Z as the end when reading, LF as
// CR LF when writing, lines longer than the buffer in parts; failures reported as DOS did, and the
// stream buffered so that no byte costs a system call of its own.
#include "host/textfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/disk_double.h"
#include "host/files.h"

namespace {

using transfer_test::Disk;

// The critical-error hook records the codes it is given.
std::vector<int> critical_codes;
// The codes go to a variable outside the fixture, because a plain function has no object to keep
// them in.
int record_critical(int code) {
    critical_codes.push_back(code);
    return 3;
}

// Holds the streams a test opens and watches the critical errors raised meanwhile, so a test can
// tell an ordinary failure from a critical one.
class TextFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The vector outlives each fixture object. Codes left by an earlier test would break the
        // checks that expect none.
        critical_codes.clear();
        host::set_critical_handler(record_critical);
    }
    void TearDown() override {
        for (std::FILE* f : open_) std::fclose(f);
        host::set_critical_handler(nullptr);
    }
    // Takes over the stream and hands it back, so it can wrap an open call. TearDown closes it,
    // and a test that closed it too would close it twice.
    std::FILE* keep(std::FILE* f) {
        open_.push_back(f);
        return f;
    }
    std::FILE* reading(Disk& disk) { return keep(disk.open("r")); }
    std::FILE* writing(Disk& disk) { return keep(disk.open("w")); }

    // Every line text_read_line hands out, up to the end of the text.
    std::vector<std::string> lines_of(const std::string& text, int max_chars) {
        Disk disk{text};
        std::FILE* f = reading(disk);
        std::vector<std::string> lines;
        // The limit does not count the line end or the terminating zero: with 4, "abcd\n" needs 6
        // bytes. The filler is not zero, so strlen finds an end only where the reader stored one.
        std::vector<char> buf(static_cast<std::size_t>(max_chars) + 2, '\x7F');
        while (true) {
            const int n = host::text_read_line(f, buf.data(), max_chars);
            if (n == 0) break;
            // The returned count includes the line end but not the terminating zero: "ab\n" gives
            // 3. This comparison needs texts without zero bytes.
            EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buf.data()));
            lines.emplace_back(buf.data());
        }
        EXPECT_EQ(host::text_read_line(f, buf.data(), max_chars), 0);  // the end stays the end
        return lines;
    }

  private:
    std::vector<std::FILE*> open_;
};

// max_chars counts the characters before the line end, so a returned line can be one longer than
// it.
struct ReadCase {
    const char* name;
    std::string text;
    int max_chars;
    std::vector<std::string> lines;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of TextFile.
class TextRead : public TextFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextRead, HandsOutTheLinesTextModeReads) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(lines_of(c.text, c.max_chars), c.lines);
}

// With a limit of 4, "abcdefghij\n" comes as "abcd", "efgh" and "ij\n", while "abcd\r\n" stays
// whole because the CR is dropped before the limit matters. Literals are broken after \x1A because
// a hex escape swallows the hex digits that follow it, such as "cd".
INSTANTIATE_TEST_SUITE_P(
    Texts, TextRead,
    ::testing::Values(ReadCase{"lf_lines", "ab\ncd\n", 10, {"ab\n", "cd\n"}},
                      ReadCase{"crlf_lines", "ab\r\ncd\r\n", 10, {"ab\n", "cd\n"}},
                      ReadCase{"every_cr_dropped", "\ra\rb\r\r\n\rc", 10, {"ab\n", "c"}},
                      ReadCase{"last_line_without_line_end", "ab\ncd", 10, {"ab\n", "cd"}},
                      ReadCase{"empty_lines", "\n\r\n\n", 10, {"\n", "\n", "\n"}},
                      ReadCase{"empty_text", "", 10, {}}, ReadCase{"only_crs", "\r\r\r", 10, {}},
                      ReadCase{"ctrl_z_ends_the_text",
                               "ab\n\x1A"
                               "cd\n",
                               10,
                               {"ab\n"}},
                      ReadCase{"ctrl_z_inside_a_line",
                               "ab\x1A"
                               "cd\n",
                               10,
                               {"ab"}},
                      ReadCase{"ctrl_z_first",
                               "\x1A"
                               "ab\n",
                               10,
                               {}},
                      ReadCase{"line_of_the_limit_is_whole", "abcd\nef\n", 4, {"abcd\n", "ef\n"}},
                      ReadCase{"limit_then_crlf_is_whole", "abcd\r\nef\n", 4, {"abcd\n", "ef\n"}},
                      ReadCase{"longer_line_in_parts", "abcdefghij\nk\n", 4, {"abcd", "efgh", "ij\n", "k\n"}},
                      ReadCase{"part_then_ctrl_z", "abcd\x1A\n", 4, {"abcd"}},
                      ReadCase{"part_at_the_end", "abcdefgh", 4, {"abcd", "efgh"}},
                      ReadCase{"other_bytes_kept", "\t\x1B\xFF\x7F\n", 10, {"\t\x1B\xFF\x7F\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFile, NeverStoresBeyondTheLimitAndItsLineEnd) {
    Disk disk{std::string(100, 'x') + "\n"};
    std::FILE* f = reading(disk);
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(host::text_read_line(f, buf, 8), 8);
    EXPECT_STREQ(buf, "xxxxxxxx");
    // The eight characters fill 0 to 7 and the zero goes to 8. Index 9 would be used only if a
    // line end had followed, so it must still hold the filler.
    EXPECT_EQ(buf[9], '#');
}

TEST_F(TextFile, AtEndLooksAheadWithoutLosingText) {
    // After the first line two CRs stand before "cd". The look ahead has to pass them to find
    // text, and the c it finds must still be there for the next read.
    Disk disk{"ab\n\r\rcd\n\r\n"};
    std::FILE* f = reading(disk);
    char buf[16];
    EXPECT_FALSE(host::text_at_end(f));
    EXPECT_EQ(host::text_read_line(f, buf, 10), 3);
    EXPECT_FALSE(host::text_at_end(f));
    EXPECT_FALSE(host::text_at_end(f));  // asking twice changes nothing
    EXPECT_EQ(host::text_read_line(f, buf, 10), 3);
    EXPECT_STREQ(buf, "cd\n");
    EXPECT_FALSE(host::text_at_end(f));  // a line with only a line end is still a line
    EXPECT_EQ(host::text_read_line(f, buf, 10), 1);
    EXPECT_TRUE(host::text_at_end(f));
}

// The CRs and the Ctrl-Z yield no text, so the end must be reported before a read comes back with
// 0. In the third text the CR has to be skipped to reach the Ctrl-Z.
TEST_F(TextFile, AtEndSeesTheEndInACtrlZAndInTrailingCrs) {
    for (const char* text : {"ab\n\x1A"
                             "more\n",
                             "ab\n\r\r", "ab\n\r\x1A\n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        Disk disk{text};
        std::FILE* f = reading(disk);
        char buf[16];
        EXPECT_EQ(host::text_read_line(f, buf, 10), 3);
        EXPECT_TRUE(host::text_at_end(f));
        EXPECT_TRUE(host::text_at_end(f));
        EXPECT_EQ(host::text_read_line(f, buf, 10), 0);
    }
}

TEST_F(TextFile, ReadErrorEndsTheTextAndIsACriticalError) {
    Disk disk{"ab\ncd\n"};
    // The disk gives the first three bytes, "ab\n", and then fails with EIO, so the first line is
    // read whole and the fault meets the look ahead.
    disk.capacity = 3;
    disk.err = EIO;
    std::FILE* f = reading(disk);
    char buf[16];
    EXPECT_EQ(host::text_read_line(f, buf, 10), 3);
    EXPECT_TRUE(host::text_at_end(f));
    EXPECT_EQ(host::text_read_line(f, buf, 10), 0);
    ASSERT_FALSE(critical_codes.empty());
    EXPECT_EQ(critical_codes.front(), 0x0B);  // read fault
}

TEST_F(TextFile, ReadingIsBuffered) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += ":10000000000102030405060708090A0B0C0D0E0F78\r\n";
    Disk disk{text};
    std::FILE* f = reading(disk);
    char buf[540];
    int lines = 0;
    while (host::text_read_line(f, buf, 538) > 0 && !host::text_at_end(f)) ++lines;
    // The last of the 4000 lines is read, but text_at_end() is then true and the loop stops before
    // counting it.
    EXPECT_EQ(lines, 3999);
    // The text is 4000 records of 45 bytes, 180000 in all, so fewer than 351 reads are allowed;
    // one read per byte would need 180000.
    EXPECT_LT(disk.reads, static_cast<int>(text.size() / 512));
}

TEST_F(TextFile, WriteTurnsEveryLineFeedIntoCrLf) {
    Disk disk;
    std::FILE* f = writing(disk);
    EXPECT_TRUE(host::text_write(f, ":00000001FF"));
    EXPECT_TRUE(host::text_write(f, "\n"));
    EXPECT_TRUE(host::text_write(f, "a\nb\n\nc\rd"));
    EXPECT_TRUE(host::text_write(f, ""));
    EXPECT_TRUE(host::file_commit(f));
    // The disk is looked at after the commit, since until then the bytes may still be in the
    // stream. The lone CR in "c\rd" passes unchanged, and the empty text adds nothing.
    EXPECT_EQ(disk.data, ":00000001FF\r\na\r\nb\r\n\r\nc\rd");
}

TEST_F(TextFile, WritingIsBuffered) {
    Disk disk;
    std::FILE* f = writing(disk);
    const std::string record = ":10000000000102030405060708090A0B0C0D0E0F78";
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(host::text_write(f, record.c_str()));
        ASSERT_TRUE(host::text_write(f, "\n"));
    }
    ASSERT_TRUE(host::file_commit(f));
    // Two bytes are added per record because the single line feed written goes out as CR LF.
    EXPECT_EQ(disk.data.size(), 2000 * (record.size() + 2));
    EXPECT_LT(disk.writes, static_cast<int>(disk.data.size() / 512));
}

TEST_F(TextFile, FullDiskIsFoundAtALaterWriteOrAtTheCommit) {
    Disk disk;
    disk.capacity = 100;
    std::FILE* f = writing(disk);
    EXPECT_TRUE(host::text_write(f, "0123456789\n"));  // still in the stream's buffer
    bool failed = false;
    // The failure shows when the stream's buffer is handed to the disk, at a write that depends on
    // the buffer size. The bound ends the loop if no write fails.
    for (int i = 0; i < 10000 && !failed; ++i) failed = !host::text_write(f, "0123456789\n");
    EXPECT_TRUE(failed);
    EXPECT_EQ(disk.data.size(), 100u);

    Disk small;
    // The text becomes 12 bytes, more than fit, yet the write succeeds from the buffer. Only the
    // result of the commit tells that the file is incomplete.
    small.capacity = 5;
    std::FILE* g = writing(small);
    EXPECT_TRUE(host::text_write(g, "0123456789\n"));
    EXPECT_FALSE(host::file_commit(g));
    EXPECT_TRUE(critical_codes.empty());  // a full disk is an ordinary failure
}

TEST_F(TextFile, WriteFaultIsACriticalError) {
    Disk disk;
    disk.capacity = 0;
    disk.err = EIO;
    std::FILE* f = writing(disk);
    // No commit is needed to find the fault, because a binary write passes its bytes on before it
    // returns.
    EXPECT_FALSE(host::binary_write(f, "ab", 2));
    EXPECT_EQ(critical_codes, std::vector<int>{0x0A});  // write fault
}

TEST_F(TextFile, BinaryWriteHandsEachBlockOverWhole) {
    Disk disk;
    std::FILE* f = writing(disk);
    std::string block(2048, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
    // These three bytes mean something in text mode; here they must arrive as they are.
    block[7] = '\n';
    block[8] = '\r';
    block[9] = '\x1A';
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host::binary_write(f, block.data(), block.size()));
    EXPECT_EQ(disk.data, block + block + block);  // unchanged, and already on the disk
    EXPECT_EQ(disk.writes, 3);
}

TEST_F(TextFile, BinaryWriteOnAFullDisk) {
    Disk disk;
    // The first block leaves 952 bytes free. The second fills them and still reports failure, so a
    // false result does not mean that nothing was written.
    disk.capacity = 3000;
    std::FILE* f = writing(disk);
    const std::string block(2048, 'x');
    EXPECT_TRUE(host::binary_write(f, block.data(), block.size()));
    EXPECT_FALSE(host::binary_write(f, block.data(), block.size()));
    EXPECT_EQ(disk.data.size(), 3000u);
}

TEST_F(TextFile, DevFullIsFoundAtTheCommitAndIsNoCriticalError) {
    // This Linux device opens normally and refuses each write with ENOSPC, so it brings a real
    // full-disk error through a real descriptor.
    std::FILE* f = keep(std::fopen("/dev/full", "wb"));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(host::text_write(f, ":00000001FF\n"));
    EXPECT_FALSE(host::file_commit(f));
    // The cause has to be still in errno when the call returns, whatever the commit did after the
    // failed write.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(host::binary_write(f, "ab", 2));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(critical_codes.empty());
}

TEST_F(TextFile, CommitOfFilesThatCannotBeSynced) {
    char path[] = "/tmp/mx40textXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream now owns the descriptor, so TearDown closes both through fclose.
    std::FILE* regular = keep(::fdopen(fd, "wb"));
    EXPECT_TRUE(host::text_write(regular, "a\n"));
    EXPECT_TRUE(host::file_commit(regular));
    ::unlink(path);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::FILE* pipe_end = keep(::fdopen(pipe_fds[1], "wb"));
    EXPECT_TRUE(host::text_write(pipe_end, "a\n"));
    EXPECT_TRUE(host::file_commit(pipe_end));  // a pipe takes the data; there is nothing to sync
    char got[4] = {};
    // The write end is still open, so this read would wait forever if the commit had left the
    // bytes in the stream. The fourth byte of the array stays zero and ends the string.
    EXPECT_EQ(::read(pipe_fds[0], got, 3), 3);
    EXPECT_STREQ(got, "a\r\n");
    ::close(pipe_fds[0]);

    Disk disk;
    std::FILE* stream = writing(disk);  // no descriptor at all
    EXPECT_TRUE(host::text_write(stream, "b\n"));
    EXPECT_TRUE(host::file_commit(stream));
    EXPECT_EQ(disk.data, "b\r\n");
}

}  // namespace
