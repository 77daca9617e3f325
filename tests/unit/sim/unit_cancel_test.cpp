// ESC at random moments of every long request and data stream, paced and unpaced: the unit must
// answer it with 34 and then answer the next request, whenever the ESC comes.
//
// The moments come from a seeded generator; a failure names the seed, the trial and the moment.
// MX40_ESC_SEED picks another seed and MX40_ESC_TRIALS another number of trials for every case,
// for a longer soak by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "sim/inprocess.h"
#include "sim/records.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto answer_wait = 20s;  // far beyond any answer; only a unit that hangs needs it

unsigned env_number(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 0))
                                            : fallback;
}

// FNV-1a, so that a case's seed is the same on every machine.
unsigned name_hash(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    return h;
}

// The controller's end: sends as a driver does and collects lines without rescanning what it has
// already looked at, so that a long stream costs nothing per line.
class Controller {
  public:
    Controller(const std::string& options, std::uint32_t rate) {
        std::string error;
        line_ = sim::start_in_process(options, &error);
        if (!line_) {
            ADD_FAILURE() << "simulator did not start: " << error;
            return;
        }
        line_->set_rate(rate);
        line_->start([this](std::uint8_t b) {
            std::lock_guard lock(m_);
            buf_ += static_cast<char>(b);
            if (b == '\n') cv_.notify_all();
        });
    }
    ~Controller() {
        if (line_) line_->stop();
    }
    bool ok() const { return line_ != nullptr; }

    // False when the cable took no byte for 10 s.
    bool send(std::string_view bytes) {
        const auto give_up = Clock::now() + 10s;
        for (char c : bytes) {
            while (!line_->cts() || !line_->tx_ready()) {
                if (Clock::now() > give_up) return false;
                std::this_thread::sleep_for(20us);
            }
            if (!line_->write_byte(static_cast<std::uint8_t>(c))) return false;
        }
        return true;
    }

    // The next line without its CR LF, the FF bytes of a buffer dump left out; nullopt when none
    // came within `wait`.
    std::optional<std::string> line(std::chrono::milliseconds wait = answer_wait) {
        std::unique_lock lock(m_);
        std::size_t end = std::string::npos;
        const bool got = cv_.wait_for(lock, wait, [&] {
            end = buf_.find("\r\n", std::max(head_, scanned_));
            if (end != std::string::npos) return true;
            scanned_ = buf_.empty() ? 0 : buf_.size() - 1;
            return false;
        });
        if (!got) return std::nullopt;
        std::string text = buf_.substr(head_, end - head_);
        head_ = end + 2;
        scanned_ = head_;
        if (head_ > (1u << 20)) {
            buf_.erase(0, head_);
            head_ = 0;
            scanned_ = 0;
        }
        std::erase(text, '\xFF');
        return text;
    }

    // What came after the last complete line.
    std::string rest() {
        std::lock_guard lock(m_);
        return buf_.substr(head_);
    }

  private:
    std::unique_ptr<host::Line> line_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string buf_;
    std::size_t head_ = 0;     // start of the first line not yet taken
    std::size_t scanned_ = 0;  // no line end before here
};

struct Exchange {
    std::string send;
    std::string reply;  // the reply line it must get
};

struct Case {
    const char* name;
    const char* options;
    std::uint32_t paced_rate;
    std::vector<Exchange> setup;     // once, before the trials
    std::string request;             // sent with CR LF
    std::string data;                // an upload's data, sent after its 01
    std::chrono::microseconds span;  // the ESC comes within this time after the request or the data
    unsigned trials = 12;            // where a fault hides in a narrow window, more
};

std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 43);  // no ESC among them
    return s;
}

std::string records(sim::RecordFormat format, std::size_t n) {
    const std::string bytes = pattern(n);
    std::string out;
    sim::SaveStream stream(format, 0, n);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    while (stream.next({p, n}, out)) {
    }
    return out;
}

// A difference at the last word of a 27C4096 (buffer 7FFFE..7FFFF): its compare error line,
// 12:3FFFF,3412,FFFF, is longer than the paced transmit FIFO.
const std::vector<Exchange> wide_difference = {
    {"LB2,0\r\n", "01"}, {"\x12\x34", "00"}, {"BM0,1,7FFFE\r\n", "00"}, {"TS42\r\n", "00:3FFFF"}};

const Case cases[] = {
    {"SB", "optime=0", 115200, {}, "SB0,1FFFF", "", 30ms, 150},
    {"SBWhole64KiB", "optime=0", 115200, {}, "SB0,FFFF", "", 5ms, 150},
    {"SH", "optime=0", 115200, {}, "SH0,1FFFF,0", "", 30ms},
    {"SS", "optime=0", 115200, {}, "SS0,1FFFF,0", "", 30ms},
    {"LH", "optime=0", 115200, {}, "LH0", records(sim::RecordFormat::intel, 1024), 1ms},
    {"LS", "optime=0", 115200, {}, "LS0", records(sim::RecordFormat::motorola, 1024), 1ms},
    {"LB", "optime=0", 115200, {}, "LB1024,0", pattern(1024), 1ms},
    {"WT", "optime=1", 115200, {{"TS12\r\n", "00:7FFF"}}, "WT0,3FF,0", "", 60ms},
    {"PG", "optime=1", 115200, {{"TS12\r\n", "00:7FFF"}}, "PG0,3FF,0", "", 60ms},
    {"CP", "optime=1", 115200, {{"TS12\r\n", "00:7FFF"}}, "CP0,7FFF,0", "", 70ms},
    {"CPErrorLine", "optime=1", 9600, wide_difference, "CP3FFF0,3FFFF,0", "", 25ms, 24},
    {"RD", "optime=1", 115200, {{"TS12\r\n", "00:7FFF"}}, "RD0,7FFF,0", "", 70ms},
    {"BL", "optime=1", 115200, {{"TS12\r\n", "00:7FFF"}}, "BL0,7FFF", "", 70ms},
    {"ER", "optime=0.1", 115200, {{"TS60\r\n", "00:1FFFF"}}, "ER", "", 110ms},
    {"BM", "optime=1", 115200, {}, "BM0,FFFF,10000", "", 70ms},
    {"CL", "optime=0.1", 115200, {}, "CL", "", 60ms},
};

struct Param {
    const Case* c;
    bool paced;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << p.c->name << (p.paced ? " paced" : " unpaced");
}

class EscAtRandomMoments : public ::testing::TestWithParam<Param> {};

// Where the ESC goes in one trial: after `bytes` bytes of an upload's data (all of it when -1;
// before its 01 has come when -2), then after `delay`.
struct Moment {
    long bytes = -1;
    std::chrono::microseconds delay{0};
};

std::string describe(const Moment& m) {
    std::ostringstream s;
    if (m.bytes == -2) s << "before the 01, ";
    if (m.bytes >= 0) s << "after " << m.bytes << " data bytes, ";
    s << m.delay.count() << " us later";
    return s.str();
}

Moment draw(std::mt19937& rng, const Case& c) {
    Moment m;
    const auto span = c.span.count();
    // Half the trials in the first moments, where a stream has only begun.
    const auto limit = std::uniform_int_distribution<int>(0, 1)(rng) ? span : std::max<long>(1, span / 16);
    m.delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, limit)(rng));
    if (!c.data.empty()) {
        const auto n = static_cast<long>(c.data.size());
        m.bytes = std::uniform_int_distribution<long>(-2, n)(rng);
        // In a binary load an ESC as the last byte of the count is data, not a cancel.
        if (m.bytes == n - 1 && c.request.starts_with("LB")) m.bytes = n;
        if (m.bytes == -1) m.bytes = n;
    }
    return m;
}

TEST_P(EscAtRandomMoments, AnswersThirtyFourAndThenTheNextRequest) {
    const Case& c = *GetParam().c;
    const bool paced = GetParam().paced;
    const unsigned seed = env_number("MX40_ESC_SEED", 20240611u) + name_hash(c.name) + (paced ? 1u : 0u);
    const unsigned trials = env_number("MX40_ESC_TRIALS", c.trials);
    std::mt19937 rng(seed);

    Controller link(std::string(c.options) + (paced ? ",pace" : ""), c.paced_rate);
    ASSERT_TRUE(link.ok());
    for (const Exchange& e : c.setup) {
        ASSERT_TRUE(link.send(e.send));
        ASSERT_EQ(link.line(), e.reply) << e.send;
    }
    for (unsigned trial = 0; trial < trials; ++trial) {
        const Moment m = draw(rng, c);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial) + ": ESC " +
                     describe(m));
        ASSERT_TRUE(link.send(c.request + "\r\n"));
        if (m.bytes >= 0) {
            ASSERT_EQ(link.line(), "01");
            ASSERT_TRUE(link.send(std::string_view(c.data).substr(0, static_cast<std::size_t>(m.bytes))));
        }
        std::this_thread::sleep_for(m.delay);
        ASSERT_TRUE(link.send("\x1b"));

        std::vector<std::string> seen;
        while (true) {
            const std::optional<std::string> l = link.line();
            if (!l) {
                std::string last;
                for (std::size_t i = seen.size() > 3 ? seen.size() - 3 : 0; i < seen.size(); ++i)
                    last += " \"" + seen[i] + "\"";
                FAIL() << "no 34 within " << answer_wait.count() << " s after " << seen.size()
                       << " lines, the last:" << last << "; then " << link.rest().size() << " bytes";
            }
            if (*l == "34") break;
            seen.push_back(*l);
        }
        EXPECT_EQ(link.rest(), "") << "bytes after the 34";
        ASSERT_TRUE(link.send("VR\r\n"));
        ASSERT_EQ(link.line(), "00:1.00");
    }
}

// A stream the unit has handed over whole is still under way until it has reached the controller:
// an ESC then stops it as it would have a moment before.
TEST(Cancel, EscStopsAStreamStillOnItsWay) {
    struct Row {
        const char* request;
        const char* answer;  // what comes once RTS is on again
    };
    const Row rows[] = {
        {"SB0,FFFF\r\n", "34\r\n"},       // 64 KiB: the unit's FIFO full
        {"SB0,FF\r\n", "34\r\n"},         // a short one
        {"SH0,FFF,0\r\n", "\r\n34\r\n"},  // 256 records; the line end stands for a record cut short
        {"SS0,FFF,0\r\n", "\r\n34\r\n"},
    };
    for (const Row& r : rows) {
        Link link;
        link.line().set_rts(false);  // nothing leaves the unit
        link.send(r.request);
        EXPECT_TRUE(link.quiet(50ms)) << r.request;
        link.send("\x1b");
        std::this_thread::sleep_for(20ms);
        link.line().set_rts(true);
        EXPECT_EQ(link.bytes(std::strlen(r.answer)), r.answer) << r.request;
        EXPECT_TRUE(link.quiet()) << r.request;
        EXPECT_EQ(link.ask("VR"), "00:1.00") << r.request;
    }
}

// A status line that does not fit the paced FIFO goes out whole even when an ESC comes while it is
// on its way; the ESC is answered after it.
TEST(Cancel, EscWhileALongStatusLineGoesOut) {
    Link link("optime=0,pace");
    ASSERT_TRUE(link.line().set_rate(9600));
    load(link, 0x7FFFE, "\x12\x34");
    ASSERT_EQ(link.ask("TS42"), "00:3FFFF");
    ASSERT_TRUE(link.line().set_rate(300));  // 33 ms a byte: the ESC comes while the line goes out
    link.send("CP3FFF0,3FFFF,0\r\n");
    EXPECT_EQ(link.bytes(3, 2000ms), "12:");
    link.send("\x1b");
    EXPECT_EQ(link.reply(), "3FFFF,3412,FFFF");
    EXPECT_EQ(link.reply(), "34");
    ASSERT_TRUE(link.line().set_rate(115200));
    EXPECT_EQ(link.ask("VR"), "00:1.00");
}

std::vector<Param> all_params() {
    std::vector<Param> params;
    for (const Case& c : cases) {
        params.push_back({&c, false});
        params.push_back({&c, true});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Cancel, EscAtRandomMoments, ::testing::ValuesIn(all_params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(info.param.c->name) +
                                    (info.param.paced ? "Paced" : "Unpaced");
                         });

}  // namespace
}  // namespace simtest
