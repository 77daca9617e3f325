// Telnet with the Com Port Control option (RFC 854, 855, 856 and 2217), as bytes: no I/O, no state
// beyond a decoder's place in the stream. Both ends use it: the controller's network line (client)
// and mx40sim's network port (server).
//
// Index
//   Telnet and COM-PORT-OPTION codes     the bytes of the protocol, by name
//   Role, code()                         the client's code of a request, or the server's (+100)
//   append_data()                        data as it goes on the wire: IAC doubled (CR NUL when not binary)
//   negotiation()                        IAC WILL/WONT/DO/DONT option
//   com_port() and its named builders    IAC SB COM-PORT-OPTION code value IAC SE, value escaped:
//     set_baudrate, set_datasize, set_parity, set_stopsize, set_control, set_linestate_mask,
//     set_modemstate_mask, purge_data, notify_linestate, notify_modemstate
//   Command                              what the decoder found besides data
//   Decoder                              splits a received stream into data and commands, whatever
//                                        the reads cut it into
//   is_com_port(), com_port_number()     reading a decoded COM-PORT-OPTION subnegotiation
//
// A client's request and a server's reply have the same layout; only the code differs: a reply's is
// the request's plus 100 (SET-BAUDRATE is 1 from the client and 101 from the server). Every builder
// takes the Role of the end that sends, so the server's replies come from the same calls. Values of
// subnegotiations are escaped as data is (a rate of 0xFF bytes goes as IAC IAC), and the decoder
// undoes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::rfc2217 {

// Telnet commands (RFC 854): the byte after IAC.
constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;   // subnegotiation begins
constexpr std::uint8_t GA = 249;   // go ahead
constexpr std::uint8_t NOP = 241;  // no operation
constexpr std::uint8_t SE = 240;   // subnegotiation ends

// Telnet options.
constexpr std::uint8_t opt_binary = 0;             // RFC 856: 8-bit data, no CR NUL
constexpr std::uint8_t opt_echo = 1;               // RFC 857
constexpr std::uint8_t opt_suppress_go_ahead = 3;  // RFC 858
constexpr std::uint8_t opt_com_port = 44;          // RFC 2217: COM-PORT-OPTION

// COM-PORT-OPTION commands, as the client sends them; the server's are these plus server_offset.
constexpr std::uint8_t signature = 0;
constexpr std::uint8_t set_baudrate_code = 1;
constexpr std::uint8_t set_datasize_code = 2;
constexpr std::uint8_t set_parity_code = 3;
constexpr std::uint8_t set_stopsize_code = 4;
constexpr std::uint8_t set_control_code = 5;
constexpr std::uint8_t notify_linestate_code = 6;
constexpr std::uint8_t notify_modemstate_code = 7;
constexpr std::uint8_t flowcontrol_suspend_code = 8;
constexpr std::uint8_t flowcontrol_resume_code = 9;
constexpr std::uint8_t set_linestate_mask_code = 10;
constexpr std::uint8_t set_modemstate_mask_code = 11;
constexpr std::uint8_t purge_data_code = 12;
constexpr std::uint8_t server_offset = 100;

// Values of SET-DATASIZE, SET-PARITY and SET-STOPSIZE; 0 asks for the current setting.
constexpr std::uint8_t value_request = 0;
constexpr std::uint8_t parity_none = 1;
constexpr std::uint8_t parity_odd = 2;
constexpr std::uint8_t parity_even = 3;
constexpr std::uint8_t parity_mark = 4;
constexpr std::uint8_t parity_space = 5;
constexpr std::uint8_t stopsize_1 = 1;
constexpr std::uint8_t stopsize_2 = 2;
constexpr std::uint8_t stopsize_1_5 = 3;

// Values of SET-CONTROL.
constexpr std::uint8_t control_flow_request = 0;
constexpr std::uint8_t control_flow_none = 1;
constexpr std::uint8_t control_flow_xonxoff = 2;
constexpr std::uint8_t control_flow_hardware = 3;
constexpr std::uint8_t control_break_request = 4;
constexpr std::uint8_t control_break_on = 5;
constexpr std::uint8_t control_break_off = 6;
constexpr std::uint8_t control_dtr_request = 7;
constexpr std::uint8_t control_dtr_on = 8;
constexpr std::uint8_t control_dtr_off = 9;
constexpr std::uint8_t control_rts_request = 10;
constexpr std::uint8_t control_rts_on = 11;
constexpr std::uint8_t control_rts_off = 12;

// Bits of a modem state (NOTIFY-MODEMSTATE, SET-MODEMSTATE-MASK).
constexpr std::uint8_t modem_cd = 0x80;
constexpr std::uint8_t modem_ri = 0x40;
constexpr std::uint8_t modem_dsr = 0x20;
constexpr std::uint8_t modem_cts = 0x10;
constexpr std::uint8_t modem_delta_cd = 0x08;
constexpr std::uint8_t modem_ri_trailing_edge = 0x04;
constexpr std::uint8_t modem_delta_dsr = 0x02;
constexpr std::uint8_t modem_delta_cts = 0x01;

// Values of PURGE-DATA.
constexpr std::uint8_t purge_receive = 1;
constexpr std::uint8_t purge_transmit = 2;
constexpr std::uint8_t purge_both = 3;

// Which end sends: the client's requests carry the codes above, the server's replies and
// notifications those plus 100.
enum class Role { client, server };

constexpr std::uint8_t code(Role from, std::uint8_t command) {
    return static_cast<std::uint8_t>(from == Role::server ? command + server_offset : command);
}

// Appends `n` bytes of data as they go on the wire: every IAC doubled. `binary` false (the sending
// direction has not agreed to TRANSMIT-BINARY) also sends each CR as CR NUL, as a Telnet peer in its
// default mode expects; binary mode is what any serial data needs.
void append_data(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n, bool binary = true);

// IAC verb option, verb one of WILL, WONT, DO, DONT.
std::vector<std::uint8_t> negotiation(std::uint8_t verb, std::uint8_t option);

// IAC SB COM-PORT-OPTION code(from, command) value... IAC SE, the value escaped.
std::vector<std::uint8_t> com_port(Role from, std::uint8_t command, const std::uint8_t* value, std::size_t n);

// The rate in bit/s as four bytes, most significant first; 0 asks for the current rate.
std::vector<std::uint8_t> set_baudrate(Role from, std::uint32_t bps);
// 5 to 8, or value_request.
std::vector<std::uint8_t> set_datasize(Role from, std::uint8_t bits);
std::vector<std::uint8_t> set_parity(Role from, std::uint8_t parity);
std::vector<std::uint8_t> set_stopsize(Role from, std::uint8_t stopsize);
std::vector<std::uint8_t> set_control(Role from, std::uint8_t control);
std::vector<std::uint8_t> set_linestate_mask(Role from, std::uint8_t mask);
std::vector<std::uint8_t> set_modemstate_mask(Role from, std::uint8_t mask);
std::vector<std::uint8_t> purge_data(Role from, std::uint8_t which);
// The server's reports of its line and modem state (codes 106 and 107).
std::vector<std::uint8_t> notify_linestate(std::uint8_t state);
std::vector<std::uint8_t> notify_modemstate(std::uint8_t state);

// Anything but data that came in the stream.
struct Command {
    enum class Kind : std::uint8_t {
        negotiation,     // IAC verb option: verb is WILL, WONT, DO or DONT
        subnegotiation,  // IAC SB option value... IAC SE: verb is SB
        other,           // IAC and any other command byte (NOP, GA, BRK, AYT...): verb is that byte
    };
    Kind kind = Kind::other;
    std::uint8_t verb = 0;
    std::uint8_t option = 0;          // negotiation and subnegotiation
    std::vector<std::uint8_t> value;  // subnegotiation: the bytes after the option, IAC IAC undone
    // How many data bytes the same feed() had produced before this command: where in the data it
    // came.
    std::size_t at = 0;

    friend bool operator==(const Command&, const Command&) = default;
};

// A received stream's decoder. It keeps its place between feeds, so an IAC at the end of one read and
// its command at the start of the next are one command, and so is a subnegotiation spread over many
// reads.
//
// - IAC IAC is one data byte 0xFF, in data and in subnegotiation values alike.
// - While the peer's sending direction is not binary (set_peer_binary(false), the Telnet start),
//   CR NUL is CR alone; CR LF and a CR before anything else stay as they are. Once binary, every
//   byte is data.
// - A subnegotiation keeps at most max_value bytes of its value; the rest is dropped, so a peer that
//   never ends one cannot make it grow without bound. An IAC inside one followed by anything but
//   IAC or SE ends the subnegotiation there, and the byte is read as the command after an IAC.
// - IAC followed by a byte below SE (not a command) is dropped, both bytes.
class Decoder {
  public:
    static constexpr std::size_t max_value = 256;

    // Decodes `n` bytes: appends their data bytes to *data and what else they carry to *commands,
    // in order (each command's `at` says where it falls in this feed's data).
    void feed(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>* data,
              std::vector<Command>* commands);

    // Whether the peer sends binary: true once it has said WILL TRANSMIT-BINARY and been answered DO.
    void set_peer_binary(bool binary) { peer_binary_ = binary; }
    bool peer_binary() const { return peer_binary_; }

  private:
    enum class State : std::uint8_t { data, cr, iac, verb, sb_option, sb_value, sb_iac };
    void command_byte(std::uint8_t byte, std::size_t at, std::vector<Command>* commands);
    void end_subnegotiation(std::size_t at, std::vector<Command>* commands);

    State state_ = State::data;
    std::uint8_t verb_ = 0;
    Command sub_;
    bool peer_binary_ = false;
};

// True for a COM-PORT-OPTION subnegotiation with a command code in it.
bool is_com_port(const Command& command);
// A COM-PORT-OPTION subnegotiation's command code (as sent: 101 from a server), and the client's
// code it answers or stands for (code less 100 where it is a server's).
std::uint8_t com_port_code(const Command& command);
std::uint8_t com_port_command(const Command& command);
// Its value after the code as a number, most significant byte first (a rate's four bytes, or a
// one-byte setting); 0 when there is none. Only the first four bytes count.
std::uint32_t com_port_number(const Command& command);

// The bytes in hex, "FF FA 2C 01", for test failures and traces.
std::string describe(const std::vector<std::uint8_t>& bytes);

}  // namespace host::rfc2217
