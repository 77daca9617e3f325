// Both programs started with standard input, output or error closed (`mxc_ibm ... >&-`), against
// mx40sim on a pty and over tcp://: the port must not become descriptor 1 or 2, so the unit gets
// exactly the requests it gets when all three are open, and none of the program's texts. The
// programs run without a controlling terminal, as from a script. A tap in front of the unit shows
// every byte that reached it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/e2e_programs.h"
#include "support/loopback_client.h"
#include "support/pty_session.h"
#include "support/sim_process.h"
#include "support/socat_tap.h"

namespace {

#if defined(MXC_IBM_PATH) && defined(MXC_NEC_PATH) && defined(MX40SIM_PATH)

using testing_host::free_loopback_port;
using testing_host::PtySession;
using testing_host::SimProcess;
using testing_host::SocatTap;
using namespace e2e;

struct Closed {
    const char* name;
    const char* redirection;  // as a shell writes it
};

void PrintTo(const Closed& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Closed> closed_cases = {
    {"stdout", ">&-"},
    {"stderr", "2>&-"},
    {"all_three", "<&- >&- 2>&-"},
};

enum class Way { pty, tcp };

void PrintTo(Way w, std::ostream* os) {
    *os << (w == Way::pty ? "pty" : "tcp");
}

struct Ran {
    std::string to_unit;
    std::string out, err;
    int status = -1;
};

class ClosedStreams : public ::testing::TestWithParam<std::tuple<Closed, Way, Program>> {
  protected:
    // One run of `program` with `commands` through a new tap in front of the unit; the shell's
    // `redirection` applied to it (empty: all three streams open, standard output and error on pipes).
    Ran run(const Program& program, const std::vector<std::string>& commands,
            const std::string& redirection) {
        SocatTap tap;
        Ran r;
        if (way_ == Way::pty) {
            EXPECT_TRUE(tap.start_on_pty(folder_.path(), unit_.path()));
        } else {
            const std::string address = unit_.path();  // tcp://127.0.0.1:PORT
            EXPECT_TRUE(tap.start_on_tcp(folder_.path(), free_loopback_port(), address.substr(6)));
        }
        PtySession::Options o = with_commands(controller(program, tap.controller_end(), folder_), commands);
        // Without a controlling terminal, as from a script or a service: there the terminal would
        // be the first file opened and take the lowest free descriptor instead of the port.
        std::vector<std::string> argv{"/usr/bin/setsid", "-w", "/bin/sh", "-c",
                                      "exec \"$0\" \"$@\" " + redirection};
        argv.insert(argv.end(), o.argv.begin(), o.argv.end());
        o.argv = argv;
        PtySession s;
        std::string error;
        EXPECT_TRUE(s.start(o, &error)) << error;
        EXPECT_TRUE(s.wait_exit(30000)) << s.screen();
        r.out = s.out();
        r.err = s.err();
        r.status = s.exited() ? s.exit_status() : -1;
        r.to_unit = tap.to_unit();
        return r;
    }

    void start_unit(Way way) {
        way_ = way;
        ASSERT_TRUE(way == Way::pty ? unit_.start(MX40SIM_PATH, {"--optime=0"})
                                    : unit_.start_with(MX40SIM_PATH, {"--tcp=0", "--optime=0"}));
    }

    Folder folder_;
    SimProcess unit_;
    Way way_ = Way::pty;
};

// A select that prints on standard output, then a load whose file is missing, which prints on
// standard error and ends the run with status 1.
TEST_P(ClosedStreams, PutOnlyTheRequestsOnTheLine) {
    const auto& [closed, way, program] = GetParam();
    start_unit(way);
    const std::vector<std::string> commands{"T27", "LBmissing.bin"};
    const Ran open = run(program, commands, "");
    ASSERT_EQ(open.status, 1) << open.out << open.err;
    ASSERT_NE(open.out.find("OK: code = 27"), std::string::npos) << open.out;
    ASSERT_EQ(open.err,
              "missing.bin: cannot open: No such file or directory\n" + error_line(program, not_found));
    ASSERT_EQ(open.to_unit.rfind("ON\r\n", 0), 0u) << open.to_unit;

    const Ran shut = run(program, commands, closed.redirection);
    EXPECT_EQ(shut.to_unit, open.to_unit);
    EXPECT_EQ(shut.status, 1);
    EXPECT_EQ(shut.to_unit.find("Marvix"), std::string::npos);
    EXPECT_EQ(shut.to_unit.find("ERROR"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedStreams,
                         ::testing::Combine(::testing::ValuesIn(closed_cases),
                                            ::testing::Values(Way::pty, Way::tcp), programs),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (std::get<1>(info.param) == Way::pty ? "pty" : "tcp") + "_" +
                                    std::get<2>(info.param).name;
                         });

#endif  // MXC_IBM_PATH && MXC_NEC_PATH && MX40SIM_PATH

}  // namespace
