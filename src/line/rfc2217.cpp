// Telnet and COM-PORT-OPTION bytes: the escaping, the builders and the streaming decoder (the
// contract is in rfc2217.h).
#include "line/rfc2217.h"

#include <cstdio>

namespace host::rfc2217 {

namespace {

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t NUL = 0x00;

// Goes through com_port, so a value equal to IAC (255, such as a mask with every bit set) is
// doubled like any other payload byte.
std::vector<std::uint8_t> one_byte(Role from, std::uint8_t command, std::uint8_t value) {
    return com_port(from, command, &value, 1);
}

}  // namespace

// Appends the bytes with Telnet escaping: 41 FF 0D becomes 41 FF FF 0D 00, or 41 FF FF 0D when
// binary, where a CR needs no NUL after it.
void append_data(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n, bool binary) {
    // Room for one escape in eight bytes; more than that only makes the vector grow.
    out.reserve(out.size() + n + n / 8);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(data[i]);
        if (data[i] == IAC)
            out.push_back(IAC);
        else if (data[i] == CR && !binary)
            out.push_back(NUL);
    }
}

std::vector<std::uint8_t> negotiation(std::uint8_t verb, std::uint8_t option) {
    return {IAC, verb, option};
}

std::vector<std::uint8_t> com_port(Role from, std::uint8_t command, const std::uint8_t* value,
                                   std::size_t n) {
    // The framing bytes go in unescaped and only the value passes through append_data, because a
    // doubled IAC here would read as data and the subnegotiation would never open or close.
    std::vector<std::uint8_t> out = {IAC, SB, opt_com_port, code(from, command)};
    append_data(out, value, n);
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

std::vector<std::uint8_t> set_baudrate(Role from, std::uint32_t bps) {
    // Highest byte first, as com_port_number reads it back: 115200 is 0x0001C200 and goes out as
    // 00 01 C2 00.
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(bps >> 24), static_cast<std::uint8_t>(bps >> 16),
                                   static_cast<std::uint8_t>(bps >> 8), static_cast<std::uint8_t>(bps)};
    return com_port(from, set_baudrate_code, value, sizeof value);
}

std::vector<std::uint8_t> set_datasize(Role from, std::uint8_t bits) {
    return one_byte(from, set_datasize_code, bits);
}
std::vector<std::uint8_t> set_parity(Role from, std::uint8_t parity) {
    return one_byte(from, set_parity_code, parity);
}
std::vector<std::uint8_t> set_stopsize(Role from, std::uint8_t stopsize) {
    return one_byte(from, set_stopsize_code, stopsize);
}
std::vector<std::uint8_t> set_control(Role from, std::uint8_t control) {
    return one_byte(from, set_control_code, control);
}
std::vector<std::uint8_t> set_linestate_mask(Role from, std::uint8_t mask) {
    return one_byte(from, set_linestate_mask_code, mask);
}
std::vector<std::uint8_t> set_modemstate_mask(Role from, std::uint8_t mask) {
    return one_byte(from, set_modemstate_mask_code, mask);
}
std::vector<std::uint8_t> purge_data(Role from, std::uint8_t which) {
    return one_byte(from, purge_data_code, which);
}
std::vector<std::uint8_t> notify_linestate(std::uint8_t state) {
    return one_byte(Role::server, notify_linestate_code, state);
}
std::vector<std::uint8_t> notify_modemstate(std::uint8_t state) {
    return one_byte(Role::server, notify_modemstate_code, state);
}

// state_, verb_ and sub_ outlive the call, so a sequence may be split between two feeds at any
// byte. Decoded bytes are appended to what `data` already holds.
void Decoder::feed(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>* data,
                   std::vector<Command>* commands) {
    const std::size_t base = data->size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        // The command's place among the data of this call alone: for 41 IAC WILL x 42 it is 1, so
        // the command falls between the two data bytes.
        const std::size_t at = data->size() - base;
        switch (state_) {
            // The CR was passed on when it came; only a NUL right after it is swallowed. Any other
            // byte, an IAC included, is handled as ordinary data.
            case State::cr:
                state_ = State::data;
                if (b == NUL) break;  // CR NUL: the CR alone, already in the data
                [[fallthrough]];
            case State::data:
                if (b == IAC) {
                    state_ = State::iac;
                } else {
                    data->push_back(b);
                    // From a binary peer a 00 after CR is real data, so the cr state must not be
                    // entered.
                    if (b == CR && !peer_binary_) state_ = State::cr;
                }
                break;
            case State::iac:
                if (b == IAC) {
                    data->push_back(IAC);
                    state_ = State::data;
                } else {
                    command_byte(b, at, commands);
                }
                break;
            case State::verb:
                commands->push_back(Command{Command::Kind::negotiation, verb_, b, {}, at});
                state_ = State::data;
                break;
            case State::sb_option:
                // The 0 is a placeholder: end_subnegotiation puts in the position when the end is
                // seen.
                sub_ = Command{Command::Kind::subnegotiation, SB, b, {}, 0};
                state_ = State::sb_value;
                break;
            case State::sb_value:
                if (b == IAC) {
                    state_ = State::sb_iac;
                } else if (sub_.value.size() < max_value) {
                    sub_.value.push_back(b);
                }
                break;
            case State::sb_iac:
                if (b == IAC) {
                    if (sub_.value.size() < max_value) sub_.value.push_back(IAC);
                    state_ = State::sb_value;
                } else if (b == SE) {
                    end_subnegotiation(at, commands);
                    state_ = State::data;
                } else {
                    // A subnegotiation cut short by another command: it ends here, and the byte is
                    // the command after the IAC.
                    end_subnegotiation(at, commands);
                    // Runs last because it chooses the next state: for IAC WILL inside a value the
                    // subnegotiation is reported first, then verb waits for the option byte.
                    command_byte(b, at, commands);
                }
                break;
        }
    }
}

// The byte after a lone IAC.
void Decoder::command_byte(std::uint8_t byte, std::size_t at, std::vector<Command>* commands) {
    // The default for a command without further bytes; the verbs and SB override it below.
    state_ = State::data;
    if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
        verb_ = byte;
        state_ = State::verb;
    } else if (byte == SB) {
        state_ = State::sb_option;
    } else if (byte >= SE) {
        // Both callers take out a second IAC first, so it never lands here. An SE with no
        // subnegotiation open does, and is reported as kind other.
        commands->push_back(Command{Command::Kind::other, byte, 0, {}, at});
    }
    // Anything below SE is no command: dropped with its IAC.
}

void Decoder::end_subnegotiation(std::size_t at, std::vector<Command>* commands) {
    sub_.at = at;
    commands->push_back(std::move(sub_));
    // A moved-from Command has unspecified contents, so it is reset before the next use.
    sub_ = Command{};
}

bool is_com_port(const Command& command) {
    // The value must hold at least the command code, its first byte.
    return command.kind == Command::Kind::subnegotiation && command.option == opt_com_port &&
           !command.value.empty();
}

std::uint8_t com_port_code(const Command& command) {
    // A value that begins with 0 gives 0 as well, so is_com_port has to tell it from an empty one.
    return command.value.empty() ? 0 : command.value[0];
}

std::uint8_t com_port_command(const Command& command) {
    const std::uint8_t c = com_port_code(command);
    // Folds a server's code onto the client's, so both directions compare with the same constants.
    return c >= server_offset ? static_cast<std::uint8_t>(c - server_offset) : c;
}

std::uint32_t com_port_number(const Command& command) {
    std::uint32_t number = 0;
    // Starts after the command code and takes at most four bytes, all that 32 bits hold: 01 00 00
    // 25 80 gives 9600, 01 08 gives 8, and a lone code gives 0.
    for (std::size_t i = 1; i < command.value.size() && i <= 4; ++i) number = number << 8 | command.value[i];
    return number;
}

std::string describe(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        if (!text.empty()) text += ' ';
        text += hex;
    }
    return text;
}

}  // namespace host::rfc2217
