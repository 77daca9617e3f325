// The job's check: the controllers' command table and load rules, every file opened, before any unit
// starts.
#include "gang/job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace gang {
namespace {

// Gives each test a directory of its own under /tmp. A file made through file() is noted in made_,
// so that TearDown can empty the directory before removing it.
class JobCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/gang_job_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    // rmdir removes only an empty directory, so a test that makes something in dir_ without file()
    // must add its path to made_ itself, as the fifo test does.
    void TearDown() override {
        for (const std::string& name : made_) ::unlink(name.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // Binary mode keeps the \r\n in the content as given, and the temporary stream is closed
        // here, so the file is complete when its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        made_.push_back(path);
        return path;
    }
    // Gives the error text of a job that must be refused. The check inside is not fatal: if the
    // job is accepted the test is marked as failed but goes on, and the caller's comparison of the
    // text then runs on whatever error holds.
    std::string refused(const std::vector<std::string>& commands, bool nec = false,
                        const std::string& job = "") {
        Job parsed;
        std::string error;
        EXPECT_FALSE(check_job(commands, job, nec, &parsed, &error));
        return error;
    }
    std::string dir_;
    std::vector<std::string> made_;
};

std::vector<std::string> texts(const Job& job) {
    std::vector<std::string> out;
    for (const JobCommand& command : job.commands) out.push_back(command.text);
    return out;
}

TEST_F(JobCheck, CommandsThenTheResponseFileThenQ) {
    const std::string job = file("job.txt", "; the job\nT27 ;select\n\n   \n  W0,7FFF\r\n27\nv0,7fff\n");
    Job parsed;
    std::string error;
    ASSERT_TRUE(check_job({"B", "C"}, job, false, &parsed, &error)) << error;
    // As the controllers read a response file: the comment cut, the line end put back (dropped here).
    EXPECT_EQ(texts(parsed), (std::vector<std::string>{"B", "C", "T27 ", "  W0,7FFF", "v0,7fff", "Q"}));
    EXPECT_EQ(parsed.commands[0].letters, "B");
    // The letters are in upper case for looking the command up, while the text keeps the case it
    // was written in (v0,7fff).
    EXPECT_EQ(parsed.commands[4].letters, "V");
}

TEST_F(JobCheck, AJobEndingInQGetsNoOtherQ) {
    Job parsed;
    std::string error;
    // A small q counts as the closing Q, so none is added. With Q alone nothing is left to run,
    // and the job is refused.
    ASSERT_TRUE(check_job({"T27", "q"}, "", false, &parsed, &error)) << error;
    EXPECT_EQ(texts(parsed), (std::vector<std::string>{"T27", "q"}));
    EXPECT_EQ(refused({"Q"}), "the job has no command to run");
}

TEST_F(JobCheck, CommandsTheProgramDoesNotHaveAreRefused) {
    EXPECT_EQ(refused({"T27", "X1"}), "X1: no such command");
    // The third argument of check_job picks the command table: the same M command is refused with
    // true here and accepted with false below.
    EXPECT_EQ(refused({"M0,FF,100"}, true), "M0,FF,100: no such command");  // mxc_nec has no move
    Job parsed;
    std::string error;
    EXPECT_TRUE(check_job({"M0,FF,100"}, "", false, &parsed, &error)) << error;
}

TEST_F(JobCheck, CommandsThatNeedAnOperatorOrWouldCollideAreRefused) {
    EXPECT_EQ(refused({"!"}), "!: starts a shell, which needs an operator");
    EXPECT_EQ(refused({"K"}), "K: waits for a key, which a unit of a gang never gets");
    EXPECT_EQ(refused({"SBout.bin,0,FF"}), "SBout.bin,0,FF: a save would have every unit write the one file");
    // Q ends the job, so only the last command may be one; the message names the command that
    // follows it, not the Q.
    EXPECT_EQ(refused({"T27", "Q", "W0,FF"}), "W0,FF: comes after Q and would never run");
    // 130 characters is one more than the limit, and the message shows only the beginning of so
    // long a command.
    EXPECT_EQ(refused({std::string(130, 'D')}),
              "DDDDDDDDDDDDDDDDDDDD...: longer than the 129 characters of a command line");
}

TEST_F(JobCheck, ALoadOpensItsFileAndTakesItsChecksumSizeAndTotal) {
    const std::string bin = file("rom.bin", "123456789");
    // Two Intel HEX records: one data byte 00 at address 0000, whose checksum is FF, and the end
    // record. They make the total of 2 expected below.
    const std::string hex = file("rom.hex", ":0100000000FF\r\n:00000001FF\r\n");
    Job parsed;
    std::string error;
    // The second load is written with small letters and a blank before the file name, and both are
    // accepted.
    ASSERT_TRUE(check_job({"LB" + bin + ",8", "lh " + hex}, "", false, &parsed, &error)) << error;
    // Must be an ASSERT: load is dereferenced on the next line, and an empty one would end the
    // whole test program instead of this test.
    ASSERT_TRUE(parsed.commands[0].load);
    const JobLoad& binary = *parsed.commands[0].load;
    EXPECT_EQ(binary.form, TransferForm::binary);
    EXPECT_EQ(binary.file, bin);
    EXPECT_EQ(binary.offset, 8u);
    EXPECT_EQ(binary.sum.crc32, 0xCBF43926u);
    EXPECT_EQ(binary.sum.size, 9u);
    EXPECT_EQ(binary.total, 9u);  // the whole file goes out, whatever the offset
    ASSERT_TRUE(parsed.commands[1].load);
    EXPECT_EQ(parsed.commands[1].load->form, TransferForm::intel_hex);
    // For a HEX load the total counts records, where for the binary load it counts bytes.
    EXPECT_EQ(parsed.commands[1].load->total, 2u);
    EXPECT_EQ(parsed.commands[1].load->image, ":0100000000FF\r\n:00000001FF\r\n");
}

TEST_F(JobCheck, ALoadTheUnitsWouldRefuseIsRefusedFirst) {
    const std::string bin = file("rom.bin", "1234");
    const std::string empty = file("empty.bin", "");
    // The file exists here, so the refusal comes from the letter X alone.
    EXPECT_EQ(refused({"LX" + bin}), "LX" + bin + ": the format letter after L is H, S or B");
    EXPECT_EQ(refused({"LB"}), "LB: a load takes a file name and an offset at most");
    EXPECT_EQ(refused({"LB" + bin + ",1,2"}),
              "LB" + bin + ",1,2: a load takes a file name and an offset at most");
    EXPECT_EQ(refused({"LB,10"}), "LB,10: no file name");
    // Nine digits, one more than a 32-bit offset can have.
    EXPECT_EQ(refused({"LB" + bin + ",123456789"}),
              "LB" + bin + ",123456789: the offset is 1 to 8 hexadecimal digits");
    // In a file of 4 bytes the offsets 0 to 3 are inside, so 4 is the first one refused.
    EXPECT_EQ(refused({"LB" + bin + ",4"}),
              "LB" + bin + ",4: the offset is not inside " + bin + " (4 bytes)");
    EXPECT_EQ(refused({"LB" + empty}), "LB" + empty + ": " + empty + " is empty");
    // 80 characters, one over the limit. No file of that name is made, and the error is still
    // about the length, so the name is judged before the file is opened.
    const std::string long_name = "LB" + std::string(80, 'a');
    EXPECT_EQ(refused({long_name}), long_name + ": the file name is longer than 79 characters");
}

TEST_F(JobCheck, AFileThatCannotBeLoadedByEveryUnitIsRefused) {
    // Two names stand in the message: first the command as written, then the file with the
    // system's reason. The valid T27 in front does not keep the job from being refused.
    EXPECT_EQ(refused({"T27", "LBno-such.bin"}),
              "LBno-such.bin: no-such.bin: cannot open: No such file or directory");
    EXPECT_EQ(refused({"LS" + dir_}),
              "LS" + dir_ + ": " + dir_ + ": not a regular file (every unit reads it, so it must be one)");
    const std::string fifo = dir_ + "/fifo";
    // Nobody writes to this fifo, so a plain blocking open for reading would hang the test; the
    // kind of file has to be found out without waiting for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    made_.push_back(fifo);
    EXPECT_EQ(refused({"LB" + fifo}),
              "LB" + fifo + ": " + fifo + ": not a regular file (every unit reads it, so it must be one)");
}

TEST_F(JobCheck, AResponseFileThatCannotBeReadIsRefused) {
    // The @ in front of the path tells a response file's error from that of a command's file.
    EXPECT_EQ(refused({"T27"}, false, dir_ + "/none.txt"),
              "@" + dir_ + "/none.txt: cannot read: No such file or directory");
}

}  // namespace
}  // namespace gang
