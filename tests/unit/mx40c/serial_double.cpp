/*
 * Replaces the serial driver's functions with queues in memory. Bytes sent collect into a request
 * line; its line end logs the request, looks up the scripted answer and queues that for rs_inps to
 * read. Sends, pauses, RTS changes and discards share one log, so a test can check their order.
 * All state is global and the default answers are set only by reset(), which therefore has to run
 * before each test.
 */
#include "serial_double.h"

#include <cstring>
#include <deque>

#include "mx40c/serial.h"

namespace serial_double {
namespace {

std::vector<std::string> g_events;
std::map<std::string, std::string> g_answers;
std::deque<std::string> g_replies;  // lines waiting to be read, line end included
std::string g_request;              // the request being sent, up to its line end
std::string g_sending;              // what a unit still at work sends at every pause, until ESC

void default_answers() {
    g_answers = {
        {"ON", "00"}, {"VR", "00:1.00"}, {"US0", "00:--,0,0,00,0"}, {"US1", "00:0"}, {"US2", "00:0,0"}};
}

void take_byte(char c) {
    // ESC acts as a cancel only while a unit is sending; otherwise it joins the request text like
    // any other byte. Chunks queued earlier stay ahead of the 34.
    if (c == '\x1b' && !g_sending.empty()) {
        g_events.push_back("send ESC");
        g_sending.clear();
        g_replies.push_back("34\r\n");
        return;
    }
    g_request.push_back(c);
    if (c != '\n') return;
    std::string line = g_request;
    g_request.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    g_events.push_back("send " + line);
    // "ON\r\n" is looked up as "ON" and queues "00\r\n". An unknown request, or one with an empty
    // answer, queues nothing, so the reader meets silence.
    auto it = g_answers.find(line);
    if (it != g_answers.end() && !it->second.empty()) g_replies.push_back(it->second + "\r\n");
}

}  // namespace

std::vector<std::string>& events() {
    return g_events;
}

std::vector<std::string> requests() {
    std::vector<std::string> sent;
    // A logged ESC has the same prefix and so appears here as "ESC".
    for (const auto& e : g_events)
        if (e.rfind("send ", 0) == 0) sent.push_back(e.substr(5));
    return sent;
}

void answer(const std::string& request, const std::string& reply) {
    g_answers[request] = reply;
}

void waiting(const std::string& bytes) {
    g_replies.push_back(bytes);
}

void sending(const std::string& chunk) {
    g_sending = chunk;
}

void reset() {
    g_events.clear();
    g_replies.clear();
    g_request.clear();
    g_sending.clear();
    default_answers();
}

void EventClock::sleep_ms(unsigned ms) {
    now_ += ms;
    g_events.push_back("delay " + std::to_string(ms));
    // Chunks pile up, one per pause, if nobody reads them.
    if (!g_sending.empty()) g_replies.push_back(g_sending);
}

}  // namespace serial_double

using namespace serial_double;

int rs_outs(const char* str) {
    for (; *str != '\0'; ++str) take_byte(*str);
    return 1;
}

int rs_sbyte(int data) {
    take_byte(static_cast<char>(data));
    return 1;
}

// Takes one queue entry per call, whether or not it ends in a line end, and returns 256 if there
// is none. lmax includes the terminating null: with lmax 4, "00:1.00" is cut to "00:" and the rest
// is lost.
unsigned rs_inps(char* str, int lmax) {
    if (g_replies.empty()) return 256;
    std::string line = g_replies.front();
    g_replies.pop_front();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (static_cast<int>(line.size()) >= lmax) line.resize(static_cast<std::size_t>(lmax - 1));
    std::memcpy(str, line.c_str(), line.size() + 1);
    return 1;
}

// Never looks at g_replies, so queued replies can be read only through rs_inps, and rs_getn gets 0
// bytes.
unsigned rs_getc() {
    return 256;
}
unsigned rs_rbyte() {
    return 256;
}

unsigned rs_len() {
    unsigned n = 0;
    // Line ends count too: a waiting "00\r\n" is 4.
    for (const auto& r : g_replies) n += static_cast<unsigned>(r.size());
    return n;
}

bool rs_gone() {
    return false;
}

unsigned long rs_lost() {
    return 0;
}

void rs_rts(int onoff) {
    g_events.push_back(onoff == 1 ? "rts1" : "rts0");
}

unsigned rs_getn(std::uint8_t* bytes, unsigned most) {
    unsigned n = 0;
    for (unsigned byte = 0; n < most && (byte = rs_getc()) < 256; ++n)
        bytes[n] = static_cast<std::uint8_t>(byte);
    return n;
}

int rs_gather(int on) {
    g_events.push_back(on == 1 ? "gather1" : "gather0");
    return 1;
}

// Drops only what has already arrived; a unit still sending queues its next chunk at the following
// pause.
void rs_throw() {
    g_events.push_back("throw");
    g_replies.clear();
}
