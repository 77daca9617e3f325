// --help and --version of both controllers as a user meets them in a terminal: the text on standard
// output byte for byte, nothing on standard error, status 0, and no port opened. Every other argument
// that looks like them keeps its old meaning. mx40sim's --help names its manual page as theirs do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/controller_env.h"
#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using testing_host::PtySession;

// The pages in the build tree (man/), and where an install puts the programs and the pages under its prefix.
const std::string kBuildPages = MX40_BUILD_MAN_DIR;
// This and the next constant are joined to a temporary prefix with the path operator /, so both
// must stay relative. An absolute right-hand side would replace the prefix, and the copies would
// land outside the test's folder.
const std::string kInstallBin = MX40_INSTALL_BINDIR;
const std::string kInstallMan = MX40_INSTALL_MANDIR;

// Compared whole, so each blank and line break counts, and a change to the program's help needs
// the same change here. The string ends with an empty line because the tests append the "Manual:
// man -l ..." line, which depends on where the program runs.
const std::string kIbmUsage =
    "Usage: mxc_ibm [-P] [-Sbps] [@file] [commands]\n"
    "The controller of the Marvix-40 device programmer, for IBM PC compatibles.\n"
    "\n"
    "  -P          use COM2 instead of COM1\n"
    "  -Sbps       line rate: 4800, 9600 (the default), 19200 or 38400\n"
    "  @file       run the commands of a response file, one a line\n"
    "  commands    commands with their parameters, without blanks: T27 W0,7FFF Q\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --ports     list the serial ports of this machine, one a line, and exit\n"
    "Options and commands may come in any order; other letters after '-' are ignored.\n"
    "Without a Q the run goes on at the prompt MXC>. Exit status: 0 after Q or the end of\n"
    "input, 1 after a failure (in a run from the command line or a response file, the first).\n"
    "\n"
    "Commands (? at the prompt lists them):\n"
    "  T code          select the device by its code (see the manual); T shows it\n"
    "  B W P R V E     blank check, write, program, read, verify, erase the device\n"
    "  BS BT C D M     buffer start address, buffer type, clear, dump, move\n"
    "  LH LS LB        load an Intel HEX, Motorola S or binary file: LHfile[,offset]\n"
    "  SH SS SB        save buffer RAM likewise: SHfile,start,end[,offset]\n"
    "  ? ! K Z Q       list the commands, shell, pause, buzzer, quit\n"
    "A file name has at most 79 characters (blanks before it count), and only its\n"
    "first word counts: a blank ends it.\n"
    "\n"
    "Settings:\n"
    "  MXC_COM1, MXC_COM2      what COM1 and COM2 are: a device (default /dev/ttyS0 and\n"
    "                          /dev/ttyS1; DEVICE?pace sends at the rate, as a real port),\n"
    "                          a serial server as tcp://HOST:PORT (raw bytes) or\n"
    "                          rfc2217://HOST:PORT, or sim[:OPTIONS] for the built-in\n"
    "                          simulated unit. A server's line keeps the rate's pace\n"
    "                          (a transfer takes 10 bits a byte at the rate);\n"
    "                          SERVER?nopace sends as fast as the server takes, for a\n"
    "                          far end with no pace of its own (mx40sim without --pace)\n"
    "  MX40                    2 uses COM2, as -P does\n"
    "  MXC_TRACE               a file that receives a trace of the link, appended to\n"
    "  LC_ALL, LC_MESSAGES, LANG\n"
    "                          a Japanese locale gives Japanese messages; a Shift-JIS or\n"
    "                          CP932 codeset gives code page 932 output\n"
    "  COMSPEC, SHELL          the shell of the ! command\n"
    "\n";

// Spelled out in full, not derived from kIbmUsage, so wording the two controllers share has to be
// changed in both strings. The differences are deliberate parts of the expectation: -P is listed
// as ignored, the M command, MXC_COM2 and MX40 are absent, and MXC_PC98_CLOCK is added.
const std::string kNecUsage =
    "Usage: mxc_nec [-Sbps] [@file] [commands]\n"
    "The controller of the Marvix-40 device programmer, for the PC-9801 series (Japanese\n"
    "messages).\n"
    "\n"
    "  -Sbps       line rate: 4800, 9600 (the default), 19200 or 38400; on the 8 MHz\n"
    "              clock series 4800 and 9600 only\n"
    "  @file       run the commands of a response file, one a line\n"
    "  commands    commands with their parameters, without blanks: T27 W0,7FFF Q\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --ports     list the serial ports of this machine, one a line, and exit\n"
    "Options and commands may come in any order; -P and other letters after '-' are ignored.\n"
    "Without a Q the run goes on at the prompt MXC>. Exit status: 0 after Q or the end of\n"
    "input, 1 after a failure (in a run from the command line or a response file, the first).\n"
    "\n"
    "Commands (? at the prompt lists them):\n"
    "  T code          select the device by its code (see the manual); T shows it\n"
    "  B W P R V E     blank check, write, program, read, verify, erase the device\n"
    "  BS BT C D       buffer start address, buffer type, clear, dump\n"
    "  LH LS LB        load an Intel HEX, Motorola S or binary file: LHfile[,offset]\n"
    "  SH SS SB        save buffer RAM likewise: SHfile,start,end[,offset]\n"
    "  ? ! K Z Q       list the commands, shell, pause, buzzer, quit\n"
    "A file name has at most 79 characters (blanks before it count), and only its\n"
    "first word counts: a blank ends it.\n"
    "\n"
    "Settings:\n"
    "  MXC_COM1                the serial port: a device (default /dev/ttyS0; DEVICE?pace\n"
    "                          sends at the rate, as a real port), a serial server as\n"
    "                          tcp://HOST:PORT (raw bytes) or rfc2217://HOST:PORT, or\n"
    "                          sim[:OPTIONS] for the built-in simulated unit. A\n"
    "                          server's line keeps the rate's pace (a transfer takes 10\n"
    "                          bits a byte at the rate); SERVER?nopace sends as fast as\n"
    "                          the server takes, for a far end with no pace of its own\n"
    "                          (mx40sim without --pace)\n"
    "  MXC_PC98_CLOCK          8: the machine runs the 8 MHz clock series\n"
    "  MXC_TRACE               a file that receives a trace of the link, appended to\n"
    "  LC_ALL, LC_MESSAGES, LANG\n"
    "                          a Shift-JIS or CP932 codeset gives code page 932 output\n"
    "  COMSPEC, SHELL          the shell of the ! command\n"
    "\n";

// Like the controllers' texts, this stops before the manual line. Both SimUsage and ManualLine
// append it, each with the page it expects.
const std::string kSimUsage =
    "Usage: mx40sim --pty [OPTION]...\n"
    "       mx40sim --device PATH [--baud=BPS] [OPTION]...\n"
    "       mx40sim --rfc2217=[HOST:]PORT [OPTION]...\n"
    "       mx40sim --tcp=[HOST:]PORT [--baud=BPS] [OPTION]...\n"
    "The simulated Marvix-40 device programmer.\n"
    "\n"
    "  --pty               serve a new pseudo-terminal; its path is the first line of output\n"
    "  --link=PATH         with --pty: make PATH a symbolic link to it, removed at the end\n"
    "  --device PATH       serve a serial port (raw 8N1, RTS/CTS flow control)\n"
    "  --rfc2217=[HOST:]PORT  serve one controller at a time over RFC 2217 (Telnet Com Port\n"
    "                      Control) on HOST (default 127.0.0.1) and PORT (0: a free one); the\n"
    "                      address to use, rfc2217://HOST:PORT, is the first line of output\n"
    "  --tcp=[HOST:]PORT   the same with the bytes as they are; the first line is tcp://HOST:PORT\n"
    "  --baud=BPS          the serial port's rate (default 9600); with --tcp the line's rate for\n"
    "                      --pace, with --rfc2217 the rate until the controller sets one\n"
    "  --state=DIR         keep the unit's memory in DIR across runs\n"
    "  --pace              deliver bytes at the line's rate on a pty or a network: with --pty and\n"
    "                      --rfc2217 the rate the controller set, with --device and --tcp the rate\n"
    "                      of --baud; a real port paces itself, so there it changes nothing\n"
    "  --optime=F          factor on the operation times; 0 makes every operation instant\n"
    "  --device-code=CC    start with the device of hexadecimal code CC selected\n"
    "  --fault=NAME        inject a fault: mute, status=WW:SS, stop-after=N, ignore-rts, cts-off,\n"
    "                      late=MS, late-esc=MS, prompt-final, ignore-idle-esc (may be given\n"
    "                      several times)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "SIGTERM, SIGINT, SIGHUP or SIGQUIT ends it (with --state, keeping what the unit holds).\n"
    "Over the network it listens on the loopback address unless HOST names another; RFC 2217 and\n"
    "raw TCP have no authentication or encryption.\n"
    "\n";

// One program under test. It holds only pointers, so gtest can copy it into each parameter tuple
// cheaply, but what they point to must live as long as the tests do; here that is string literals
// and namespace-scope strings.
struct Program {
    // Used in four ways: the start of the expected version line, the stem of the manual page
    // (mxc_ibm gives mxc_ibm.1), the file name of a copied program, and part of the gtest case
    // name. The last use limits it to letters, digits and underscores.
    const char* name;
    const char* path;
    // Kept as an address and followed only inside the test bodies, when the strings have long been
    // constructed.
    const std::string* usage;
};

const Program kIbm{"mxc_ibm", MXC_IBM_PATH, &kIbmUsage};
const Program kNec{"mxc_nec", MXC_NEC_PATH, &kNecUsage};
const Program kSim{"mx40sim", MX40SIM_PATH, &kSimUsage};

// One command line together with the kind of answer it must get. The name becomes the end of the
// gtest case name, so it has to be unique within the suite and free of blanks and dashes.
struct Asked {
    const char* name;
    // Appended after the program's path in this order, which matters for the cases where --help
    // and --version both appear.
    std::vector<std::string> args;
    bool version;  // the version line; otherwise the usage
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the same namespace as
// the type. Without it a failing case would show the struct as raw bytes, pointers included,
// instead of a readable name.
void PrintTo(const Asked& a, std::ostream* os) {
    *os << a.name;
}
void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

// The port named is one the test holds: had the program opened it, its settings would show it.
PtySession::Options controller(const Program& program, const std::string& com1) {
    PtySession::Options o;
    o.argv = {program.path};
    // The locale is a Japanese one with a Shift-JIS codeset, while the expected usage is plain
    // English. A run that translated its help for this locale would therefore fail the comparison.
    o.env = testing_host::controller_env(com1, "ja_JP.SJIS");
    // COM2 gets the same port as COM1, so a program that picked the second port would still touch
    // the one the test watches.
    o.env.emplace_back("MXC_COM2", com1);
    // By its usage, mxc_nec takes 8 as the 8 MHz clock series, which allows only 4800 and 9600
    // bps. The variable is set for every program started through here, though only mxc_nec's usage
    // lists it.
    o.env.emplace_back("MXC_PC98_CLOCK", "8");
    // Standard output and standard error get a pipe each, apart from the terminal, so a test can
    // check out(), err() and screen() separately and tell which way a stray byte went.
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    return o;
}

// Each case pairs a program with a command line; two controllers and five command lines give ten
// cases.
class Usage : public ::testing::TestWithParam<std::tuple<Program, Asked>> {};

// The test holds a pseudo-terminal as the controller's port, records its settings, runs the
// program to its end and compares the settings afterwards. Unchanged settings stand for a port
// that was never set up.
TEST_P(Usage, AnswersOnStandardOutputWithoutOpeningThePort) {
    const auto& [program, asked] = GetParam();
    testing_host::PtyPair unit;
    ASSERT_TRUE(unit.ok());
    // Has to be read before the program starts; taken later, it could already contain the
    // program's changes and the comparison below would prove nothing.
    const termios before = unit.settings();
    PtySession::Options o = controller(program, unit.path);
    o.argv.insert(o.argv.end(), asked.args.begin(), asked.args.end());
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit()) << s.out();
    // A fatal check, so the status is only read for a process that ended by exiting.
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0);
    // Run from the build tree, the page is the one made there.
    EXPECT_EQ(s.out(), asked.version
                           ? std::string(program.name) + " 1.0.0 (Marvix Controler V1.00)\n"
                           : *program.usage + "Manual: man -l " + kBuildPages + "/" + program.name + ".1\n");
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(s.screen(), "");  // no WAIT, nothing straight to the terminal
    const termios after = unit.settings();
    // c_lflag holds echo and line editing, c_cflag the character size, parity and similar line
    // settings: the parts that preparing a serial line would normally alter.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // This is a different terminal from unit: the one the program itself runs in, which must be
    // left in the mode it had at the start.
    EXPECT_TRUE(testing_host::same_mode(s.settings(), s.original_settings()));
}

// In help_after_commands, -S1200 is not among the listed rates and the response file does not
// exist, yet the usage and status 0 are expected, so --help must win over everything before it.
// With both words present the earlier one decides: --version --help gives the version line, the
// reverse order the usage.
INSTANTIATE_TEST_SUITE_P(
    Words, Usage,
    ::testing::Combine(
        ::testing::Values(kIbm, kNec),
        ::testing::Values(Asked{"help", {"--help"}, false}, Asked{"version", {"--version"}, true},
                          // wherever it stands, before options that would fail
                          Asked{"help_after_commands", {"T27", "-S1200", "@/nonexistent", "--help"}, false},
                          Asked{"first_decides", {"--version", "--help"}, true},
                          Asked{"help_first", {"--help", "--version"}, false})),
    [](const auto& info) {
        // Joins both names, giving for example mxc_ibm_help_first. gtest requires the result to be
        // unique within the suite.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// mx40sim run from the build tree: its usage, then the page of the build tree, on standard output.
TEST(SimUsage, EndsWithTheCommandThatOpensItsManual) {
    // Built directly and not through controller(), since the simulator is asked for its help here
    // without any of the controllers' port settings.
    PtySession::Options o;
    o.argv = {MX40SIM_PATH, "--help"};
    o.stdout_pipe = true;
    o.stderr_pipe = true;
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit()) << s.out();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.out(), kSimUsage + "Manual: man -l " + kBuildPages + "/mx40sim.1\n");
    EXPECT_EQ(s.err(), "");
}

// A copy of the program elsewhere: with its page where an install puts it beside the program's
// folder, that page; alone, the page of its build tree. The line names a page that man -l opens.
struct Placed {
    const char* name;
    // True copies the page into the man1 folder under the same prefix and expects that path in the
    // output; false leaves the program alone and expects the build tree's page.
    bool page_beside;
};

void PrintTo(const Placed& p, std::ostream* os) {
    *os << p.name;
}

// Three programs, each with and without its page, give six cases; unlike Usage, this suite
// includes mx40sim.
class ManualLine : public ::testing::TestWithParam<std::tuple<Program, Placed>> {};

// Builds a small install tree under a fresh temporary prefix, runs the copied program with --help
// and checks which page its last line names. Only the location of the copy and the presence of the
// page differ between cases, so the path must be worked out at run time.
TEST_P(ManualLine, NamesAPageThatOpensFromWhereTheProgramRuns) {
    const auto& [program, placed] = GetParam();
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal. Each case gets its own folder, and cases running side by side do not meet.
    char pattern[] = "/tmp/mx40usageXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Taken only after mkdtemp has filled in the name; earlier it would still hold the X's.
    const std::filesystem::path prefix = pattern;
    const std::filesystem::path bin = prefix / kInstallBin;
    const std::filesystem::path man1 = prefix / kInstallMan / "man1";
    const std::string page_name = std::string(program.name) + ".1";
    // copy_file does not create missing folders, so the target folder has to exist first.
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(program.path, bin / program.name);
    // Starts as the build tree's page and is replaced only if a page is placed beside the copy.
    // For mxc_ibm the result is then the prefix, kInstallMan, man1 and mxc_ibm.1 joined together.
    std::string expected_page = kBuildPages + "/" + page_name;
    if (placed.page_beside) {
        std::filesystem::create_directories(man1);
        std::filesystem::copy_file(kBuildPages + "/" + page_name, man1 / page_name);
        expected_page = (man1 / page_name).string();
    }
    // The port named here does not exist, so status 0 and an empty standard error also show that
    // --help needs no usable port.
    PtySession::Options o = controller(program, "/nonexistent");
    // Replaces the whole argument list from controller(), which names the program in the build
    // tree; the copy must be the one that runs, since its own location decides the answer.
    o.argv = {(bin / program.name).string(), "--help"};
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit()) << s.out();
    EXPECT_EQ(s.exit_status(), 0);
    EXPECT_EQ(s.out(), *program.usage + "Manual: man -l " + expected_page + "\n");
    EXPECT_EQ(s.err(), "");
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // turn a passed case into a failure.
    std::error_code ignored;
    std::filesystem::remove_all(prefix, ignored);
}

INSTANTIATE_TEST_SUITE_P(Copies, ManualLine,
                         ::testing::Combine(::testing::Values(kIbm, kNec, kSim),
                                            ::testing::Values(Placed{"with_its_page_beside", true},
                                                              Placed{"alone", false})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Two controllers and nine arguments give eighteen cases, each expecting an ordinary run instead
// of a help or version answer.
class LookAlike : public ::testing::TestWithParam<std::tuple<Program, std::string>> {};

// Anything else that begins with '-' is an option letter as before: ignored, and the run goes on.
TEST_P(LookAlike, IsAnOptionLetterAndIgnored) {
    const auto& [program, arg] = GetParam();
    // By the usage text, sim selects the built-in simulated unit, so the run can go through to its
    // end with no hardware and no second process.
    PtySession::Options o = controller(program, "sim");
    o.argv.push_back(arg);
    // Q ends the run with status 0. Without it the controller would go on at its prompt and wait
    // for input.
    o.argv.push_back("Q");
    PtySession s;
    std::string error;
    ASSERT_TRUE(s.start(o, &error)) << error;
    ASSERT_TRUE(s.wait_exit()) << s.err();
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.exit_status(), 0);
    // The normal opening lines, and nothing more, show that the argument produced neither the
    // usage nor the version and that the run went on to Q.
    EXPECT_EQ(s.out(), screen::title + screen::rom_line);
    EXPECT_EQ(s.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, LookAlike,
                         ::testing::Combine(::testing::Values(kIbm, kNec),
                                            ::testing::Values("--helpx", "--HELP", "-help", "--version=1",
                                                              "---help", "--", "-", "-X", "-h")),
                         [](const auto& info) {
                             // Arguments such as -- and --version=1 hold characters gtest does not
                             // accept in a name, so they are spelled out: --version=1 becomes
                             // mxc_ibm_minus_minusversion_eq1. Letters keep their case, and every
                             // dash is written out, so -, -- and ---help, or --helpx and --HELP,
                             // still give different names.
                             std::string name = std::get<0>(info.param).name;
                             for (char c : std::get<1>(info.param))
                                 name += c == '-'   ? std::string("_minus")
                                         : c == '=' ? std::string("_eq")
                                                    : std::string(1, c);
                             return name;
                         });

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
