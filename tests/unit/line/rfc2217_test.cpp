// The Telnet and COM-PORT-OPTION codec: data escaping, the requests and replies as bytes on the
// wire, and the decoder that splits a stream into data and commands however reads cut it.
#include "line/rfc2217.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace t = host::rfc2217;
using Bytes = std::vector<std::uint8_t>;
using t::Command;
using Kind = Command::Kind;

// Two rules apply separately: FF is doubled in either mode, while a NUL follows CR only outside
// binary. So {FF, CR} becomes FF FF 0D 00 when not binary, and FF FF 0D when binary.
TEST(Rfc2217Encode, DataHasEachIacDoubledAndInBinaryNothingElseChanged) {
    struct Case {
        const char* name;
        Bytes in;
        bool binary;
        Bytes out;
    };
    const Case cases[] = {
        {"empty", {}, true, {}},
        {"plain", {'L', 'B', '\r', '\n'}, true, {'L', 'B', '\r', '\n'}},
        {"one IAC", {0xFF}, true, {0xFF, 0xFF}},
        {"IACs among data", {0x01, 0xFF, 0xFF, 0x1B}, true, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1B}},
        {"CR NUL kept in binary", {'\r', 0x00}, true, {'\r', 0x00}},
        {"other commands' bytes are data", {0xFA, 0xF0, 0xFB}, true, {0xFA, 0xF0, 0xFB}},
        {"CR gets NUL when not binary", {'A', '\r', 'B'}, false, {'A', '\r', 0x00, 'B'}},
        {"CR LF gets NUL too when not binary", {'\r', '\n'}, false, {'\r', 0x00, '\n'}},
        {"IAC doubled when not binary", {0xFF, '\r'}, false, {0xFF, 0xFF, '\r', 0x00}},
    };
    for (const Case& c : cases) {
        Bytes out = {0x42};  // appends: what was there stays
        t::append_data(out, c.in.data(), c.in.size(), c.binary);
        // The expected bytes begin with the same 0x42, so an encoder that cleared or overwrote the
        // buffer would fail even for the empty input.
        Bytes want = {0x42};
        want.insert(want.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(out, want) << c.name << ": " << t::describe(out);
    }
}

// A server's reply carries the request's code plus 100: SET-CONTROL is 5 from the client and 105
// from the server. Rates travel as four bytes, highest first: 38400 is 0x9600, hence 0, 0, 0x96,
// 0x00. An FF inside a value is doubled here as well, or the receiver would take it for the start
// of a command; the mask 0xFF therefore appears as 255, 255 before the closing 255, 240.
TEST(Rfc2217Encode, RequestsAndRepliesAsOnTheWire) {
    using R = t::Role;
    struct Case {
        const char* name;
        Bytes got;
        Bytes want;
    };
    const Case cases[] = {
        {"WILL BINARY", t::negotiation(t::WILL, t::opt_binary), {255, 251, 0}},
        {"DO BINARY", t::negotiation(t::DO, t::opt_binary), {255, 253, 0}},
        {"WONT ECHO", t::negotiation(t::WONT, t::opt_echo), {255, 252, 1}},
        {"DONT COM-PORT", t::negotiation(t::DONT, t::opt_com_port), {255, 254, 44}},
        {"SET-BAUDRATE 38400",
         t::set_baudrate(R::client, 38400),
         {255, 250, 44, 1, 0, 0, 0x96, 0x00, 255, 240}},
        {"SET-BAUDRATE 9600 reply",
         t::set_baudrate(R::server, 9600),
         {255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}},
        {"SET-BAUDRATE asks", t::set_baudrate(R::client, 0), {255, 250, 44, 1, 0, 0, 0, 0, 255, 240}},
        // A rate whose bytes hold 0xFF: escaped as data is.
        {"SET-BAUDRATE with FF bytes",
         t::set_baudrate(R::client, 0x00FF00FF),
         {255, 250, 44, 1, 0, 255, 255, 0, 255, 255, 255, 240}},
        {"SET-DATASIZE 8", t::set_datasize(R::client, 8), {255, 250, 44, 2, 8, 255, 240}},
        {"SET-DATASIZE 8 reply", t::set_datasize(R::server, 8), {255, 250, 44, 102, 8, 255, 240}},
        {"SET-PARITY none", t::set_parity(R::client, t::parity_none), {255, 250, 44, 3, 1, 255, 240}},
        {"SET-PARITY none reply", t::set_parity(R::server, t::parity_none), {255, 250, 44, 103, 1, 255, 240}},
        {"SET-STOPSIZE 1", t::set_stopsize(R::client, t::stopsize_1), {255, 250, 44, 4, 1, 255, 240}},
        {"SET-STOPSIZE 1 reply", t::set_stopsize(R::server, t::stopsize_1), {255, 250, 44, 104, 1, 255, 240}},
        {"SET-CONTROL no flow",
         t::set_control(R::client, t::control_flow_none),
         {255, 250, 44, 5, 1, 255, 240}},
        {"SET-CONTROL DTR on", t::set_control(R::client, t::control_dtr_on), {255, 250, 44, 5, 8, 255, 240}},
        {"SET-CONTROL DTR off",
         t::set_control(R::client, t::control_dtr_off),
         {255, 250, 44, 5, 9, 255, 240}},
        {"SET-CONTROL RTS on", t::set_control(R::client, t::control_rts_on), {255, 250, 44, 5, 11, 255, 240}},
        {"SET-CONTROL RTS off",
         t::set_control(R::client, t::control_rts_off),
         {255, 250, 44, 5, 12, 255, 240}},
        {"SET-CONTROL RTS on reply",
         t::set_control(R::server, t::control_rts_on),
         {255, 250, 44, 105, 11, 255, 240}},
        {"SET-LINESTATE-MASK 0", t::set_linestate_mask(R::client, 0), {255, 250, 44, 10, 0, 255, 240}},
        {"SET-MODEMSTATE-MASK CTS",
         t::set_modemstate_mask(R::client, t::modem_cts),
         {255, 250, 44, 11, 0x10, 255, 240}},
        {"SET-MODEMSTATE-MASK reply",
         t::set_modemstate_mask(R::server, 0xFF),
         {255, 250, 44, 111, 255, 255, 255, 240}},
        {"PURGE-DATA both", t::purge_data(R::client, t::purge_both), {255, 250, 44, 12, 3, 255, 240}},
        {"NOTIFY-MODEMSTATE CTS on",
         t::notify_modemstate(t::modem_cts | t::modem_delta_cts),
         {255, 250, 44, 107, 0x11, 255, 240}},
        {"NOTIFY-LINESTATE", t::notify_linestate(0x60), {255, 250, 44, 106, 0x60, 255, 240}},
    };
    // The bytes are written out as numbers in the table instead of through the codec's constants,
    // so a wrong constant shows up as a mismatch.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name << ": " << t::describe(c.got);
}

// What a stream decodes to, fed in the pieces given.
struct Decoded {
    // The data of all pieces joined, with escapes undone and commands taken out.
    Bytes data;
    // In stream order, each with its position counted in decoded data bytes, not in bytes of the
    // wire.
    std::vector<Command> commands;
};

// Feeds all pieces to one decoder, whose state must carry over from one feed to the next: a piece
// may end after a lone IAC, inside a subnegotiation or between CR and NUL.
Decoded decode(const std::vector<Bytes>& pieces, bool peer_binary = true) {
    t::Decoder decoder;
    decoder.set_peer_binary(peer_binary);
    Decoded d;
    for (const Bytes& piece : pieces) {
        // A fresh list for each piece holds only that feed's commands, so each position is shifted
        // just once. The decoder counts positions from the start of the feed; adding the data size
        // from before it makes results comparable however the stream was cut.
        std::vector<Command> commands;
        const std::size_t before = d.data.size();
        decoder.feed(piece.data(), piece.size(), &d.data, &commands);
        for (Command& c : commands) {
            c.at += before;  // where it falls in the whole stream
            d.commands.push_back(std::move(c));
        }
    }
    return d;
}

// The expected WILL, WONT, DO or DONT; it carries an option but no value.
Command nego(std::uint8_t verb, std::uint8_t option, std::size_t at) {
    return Command{Kind::negotiation, verb, option, {}, at};
}
// The value is what stands between the option and the IAC SE, with doubled FFs already made
// single. For a COM-PORT command its first byte is the code, so {101, 0, 0, 0x96, 0} is a reply
// about the rate 38400.
Command sub(std::uint8_t option, Bytes value, std::size_t at) {
    return Command{Kind::subnegotiation, t::SB, option, std::move(value), at};
}
// A command without an option, such as NOP; the option field is expected to be 0.
Command other(std::uint8_t verb, std::size_t at) {
    return Command{Kind::other, verb, 0, {}, at};
}

// One stream and what it must decode to; the same expectation is used for the whole stream and for
// each way of cutting it.
struct DecodeCase {
    const char* name;
    Bytes stream;
    bool peer_binary;
    Bytes data;
    std::vector<Command> commands;
};

// Positions can be followed in "negotiations": WILL comes before any data and is at 0, then 'A' is
// the one data byte, so the three commands after it are all at 1. An unfinished subnegotiation is
// still delivered when IAC is followed by neither IAC nor SE: {7} comes out first, then the WILL
// that cut it short is read as a command of its own. If the byte after IAC is no command, as 0x41,
// both are dropped. Outside binary only a NUL directly after CR disappears; an FF between them
// keeps the NUL as data.
const DecodeCase decode_cases[] = {
    {"plain data", {'0', '0', '\r', '\n'}, true, {'0', '0', '\r', '\n'}, {}},
    {"IAC IAC is one FF", {0x01, 255, 255, 0x02}, true, {0x01, 0xFF, 0x02}, {}},
    {"four FF", {255, 255, 255, 255, 255, 255, 255, 255}, true, {0xFF, 0xFF, 0xFF, 0xFF}, {}},
    {"negotiations",
     {255, 251, 0, 'A', 255, 253, 44, 255, 254, 1, 255, 252, 3},
     true,
     {'A'},
     {nego(t::WILL, 0, 0), nego(t::DO, 44, 1), nego(t::DONT, 1, 1), nego(t::WONT, 3, 1)}},
    {"a reply among data",
     {'x', 255, 250, 44, 101, 0, 0, 0x96, 0, 255, 240, 'y'},
     true,
     {'x', 'y'},
     {sub(44, {101, 0, 0, 0x96, 0}, 1)}},
    {"IAC IAC in a value", {255, 250, 44, 111, 255, 255, 255, 240}, true, {}, {sub(44, {111, 0xFF}, 0)}},
    {"NOTIFY-MODEMSTATE", {255, 250, 44, 107, 0x10, 255, 240, 'z'}, true, {'z'}, {sub(44, {107, 0x10}, 0)}},
    {"other commands",
     {255, 241, 'a', 255, 249, 255, 240},
     true,
     {'a'},
     {other(t::NOP, 0), other(t::GA, 1), other(t::SE, 1)}},
    {"IAC before a non-command is dropped", {'a', 255, 0x41, 'b'}, true, {'a', 'b'}, {}},
    {"subnegotiation of another option", {255, 250, 24, 1, 255, 240}, true, {}, {sub(24, {1}, 0)}},
    {"empty subnegotiation", {255, 250, 44, 255, 240}, true, {}, {sub(44, {}, 0)}},
    {"subnegotiation cut short by a command",
     {255, 250, 44, 7, 255, 251, 0, 'q'},
     true,
     {'q'},
     {sub(44, {7}, 0), nego(t::WILL, 0, 0)}},
    {"subnegotiation cut short by IAC then data-like byte",
     {255, 250, 44, 7, 255, 0x41, 'q'},
     true,
     {'q'},
     {sub(44, {7}, 0)}},
    {"CR NUL is CR when not binary", {'a', '\r', 0, 'b'}, false, {'a', '\r', 'b'}, {}},
    {"CR LF stays when not binary", {'\r', '\n'}, false, {'\r', '\n'}, {}},
    {"CR CR NUL when not binary", {'\r', '\r', 0}, false, {'\r', '\r'}, {}},
    {"CR then IAC IAC when not binary", {'\r', 255, 255, 0}, false, {'\r', 0xFF, 0}, {}},
    {"lone NUL stays when not binary", {0, 'a', 0}, false, {0, 'a', 0}, {}},
    {"CR NUL is data in binary", {'\r', 0}, true, {'\r', 0}, {}},
};

// Whole, and cut at every place: the same data and commands however the reads fall.
TEST(Rfc2217Decode, SplitsDataFromCommandsAtEveryCut) {
    for (const DecodeCase& c : decode_cases) {
        const Decoded whole = decode({c.stream}, c.peer_binary);
        EXPECT_EQ(whole.data, c.data) << c.name << ": " << t::describe(whole.data);
        EXPECT_EQ(whole.commands, c.commands) << c.name;
        // The bound includes the stream's full size, so the first and last cuts leave one piece
        // empty: a feed of no bytes must change nothing.
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            const Bytes head(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(cut));
            const Bytes tail(c.stream.begin() + static_cast<std::ptrdiff_t>(cut), c.stream.end());
            const Decoded split = decode({head, tail}, c.peer_binary);
            EXPECT_EQ(split.data, c.data) << c.name << ", cut at " << cut;
            EXPECT_EQ(split.commands, c.commands) << c.name << ", cut at " << cut;
        }
        // A byte at a time puts a feed boundary at every place at once, which a single cut cannot
        // do: here the state has to survive several boundaries within one command.
        std::vector<Bytes> singles;
        for (std::uint8_t b : c.stream) singles.push_back({b});
        const Decoded bytewise = decode(singles, c.peer_binary);
        EXPECT_EQ(bytewise.data, c.data) << c.name << ", a byte a read";
        EXPECT_EQ(bytewise.commands, c.commands) << c.name << ", a byte a read";
    }
}

// What one end encodes, the other decodes back, every byte value and every request included.
TEST(Rfc2217Decode, ReadsBackWhatIsWritten) {
    Bytes all;
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    for (const bool binary : {true, false}) {
        Bytes wire;
        t::append_data(wire, all.data(), all.size(), binary);
        // The command stands between two copies of the data to check the change in both
        // directions. The first copy ends in FF, sent as FF FF, and the command's own IAC follows
        // at once: FF FF FF FA must pair from the left into one data byte and IAC SB. All four
        // bytes of this rate are FF too, so its value takes eight bytes on the wire.
        const Bytes rate = t::set_baudrate(t::Role::server, 0xFFFFFFFF);
        wire.insert(wire.end(), rate.begin(), rate.end());
        t::append_data(wire, all.data(), all.size(), binary);
        const Decoded d = decode({wire}, binary);
        Bytes twice = all;
        twice.insert(twice.end(), all.begin(), all.end());
        EXPECT_EQ(d.data, twice) << (binary ? "binary" : "not binary");
        // This stops the test if the count is wrong, since the checks below index the first
        // command.
        ASSERT_EQ(d.commands.size(), 1u);
        EXPECT_TRUE(t::is_com_port(d.commands[0]));
        // The code is the byte as sent, 101; the command is the same with the server's 100 taken
        // off, so one comparison serves requests and replies.
        EXPECT_EQ(t::com_port_code(d.commands[0]), 101);
        EXPECT_EQ(t::com_port_command(d.commands[0]), t::set_baudrate_code);
        EXPECT_EQ(t::com_port_number(d.commands[0]), 0xFFFFFFFFu);
        // The first copy gives back 256 data bytes in either mode, although doubling and the NUL
        // after CR make it longer on the wire.
        EXPECT_EQ(d.commands[0].at, 256u);
    }
}

// The number is built from up to four bytes after the code, highest first: 1, 2, 3, 4 reads as
// 0x01020304 and a fifth byte is ignored. With nothing after the code it is 0.
TEST(Rfc2217Decode, ComPortValuesReadAsNumbers) {
    struct Case {
        const char* name;
        Bytes wire;
        bool com_port;
        std::uint8_t code;
        std::uint8_t command;
        std::uint32_t number;
    };
    // The last two rows show that the accessors can be called on other subnegotiations too. An
    // empty value gives code 0 and is no COM-PORT command; option 24 still gives its first byte as
    // the code, so a caller must ask is_com_port first.
    const Case cases[] = {
        {"client SET-BAUDRATE", t::set_baudrate(t::Role::client, 115200), true, 1, 1, 115200},
        {"server SET-CONTROL", t::set_control(t::Role::server, t::control_rts_off), true, 105, 5, 12},
        {"NOTIFY-MODEMSTATE", t::notify_modemstate(0xB0), true, 107, 7, 0xB0},
        {"no value", {255, 250, 44, 102, 255, 240}, true, 102, 2, 0},
        {"only the first four value bytes",
         {255, 250, 44, 1, 1, 2, 3, 4, 5, 255, 240},
         true,
         1,
         1,
         0x01020304},
        {"empty", {255, 250, 44, 255, 240}, false, 0, 0, 0},
        {"another option", {255, 250, 24, 1, 255, 240}, false, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decode({c.wire});
        ASSERT_EQ(d.commands.size(), 1u) << c.name;
        EXPECT_EQ(t::is_com_port(d.commands[0]), c.com_port) << c.name;
        EXPECT_EQ(t::com_port_code(d.commands[0]), c.code) << c.name;
        EXPECT_EQ(t::com_port_command(d.commands[0]), c.command) << c.name;
        EXPECT_EQ(t::com_port_number(d.commands[0]), c.number) << c.name;
    }
}

// A peer that never ends a subnegotiation cannot make the decoder hold more than its limit; the
// stream reads on normally after the IAC SE.
TEST(Rfc2217Decode, EndlessSubnegotiationIsHeldToItsLimit) {
    // The decoder is used directly here so that the subnegotiation stays open over three separate
    // feeds.
    t::Decoder decoder;
    decoder.set_peer_binary(true);
    Bytes data;
    std::vector<Command> commands;
    const Bytes start = {255, 250, 44, 107};
    decoder.feed(start.data(), start.size(), &data, &commands);
    // 100000 bytes without an IAC give the decoder no reason to end the value.
    const Bytes filler(100000, 0x10);
    decoder.feed(filler.data(), filler.size(), &data, &commands);
    const Bytes end = {255, 240, 'o', 'k'};
    decoder.feed(end.data(), end.size(), &data, &commands);
    // The bytes beyond the limit are discarded; were they passed on as data, they would stand
    // before "ok".
    EXPECT_EQ(data, (Bytes{'o', 'k'}));
    ASSERT_EQ(commands.size(), 1u);
    // The limit counts the code byte as well: the start of the value is kept, with 107 first, and
    // the excess is lost from its end.
    EXPECT_EQ(commands[0].value.size(), t::Decoder::max_value);
    EXPECT_EQ(commands[0].value[0], 107);
}

}  // namespace
