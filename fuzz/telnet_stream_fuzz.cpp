// The Telnet and COM-PORT-OPTION decoder of the network lines and of mx40sim's network port, fed a
// stream as a peer might send it.
//
// Input: byte 0 says where the stream is cut in two (its value times the stream's length, over 256),
// byte 1's low bit whether the peer is already binary; the rest is the stream.
//
// Properties: the decoder gives the same data and the same commands however the reads cut the
// stream; no subnegotiation value grows past its cap; every command's place lies within the data;
// and data escaped for the wire decodes back to itself with no command.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.h"
#include "line/rfc2217.h"

namespace {

namespace rfc = host::rfc2217;

struct Decoded {
    std::vector<std::uint8_t> data;
    std::vector<rfc::Command> commands;
};

// Feeds `stream` in the pieces `cuts` marks; each command's place is made one in the whole data.
Decoded decode(const std::uint8_t* stream, std::size_t n, std::vector<std::size_t> cuts, bool binary) {
    rfc::Decoder decoder;
    decoder.set_peer_binary(binary);
    Decoded out;
    cuts.push_back(n);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        std::vector<std::uint8_t> data;
        std::vector<rfc::Command> commands;
        decoder.feed(stream + from, cut - from, &data, &commands);
        for (rfc::Command& command : commands) {
            fuzz::require(command.at <= data.size(), "a command falls within its feed's data");
            fuzz::require(command.value.size() <= rfc::Decoder::max_value, "a value stays within its cap");
            command.at += out.data.size();
            out.commands.push_back(command);
        }
        out.data.insert(out.data.end(), data.begin(), data.end());
        from = cut;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t* stream = input + 2;
    const std::size_t n = size - 2;
    const bool binary = (input[1] & 1) != 0;
    const std::size_t cut = n * input[0] / 256;

    const Decoded whole = decode(stream, n, {}, binary);
    const Decoded halves = decode(stream, n, {cut}, binary);
    fuzz::require(whole.data == halves.data, "the data does not depend on where the reads cut it");
    fuzz::require(whole.commands == halves.commands, "the commands do not depend on where the reads cut it");
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < n; ++i) every.push_back(i);
    const Decoded bytewise = decode(stream, n, every, binary);
    fuzz::require(whole.data == bytewise.data && whole.commands == bytewise.commands,
                  "a byte at a time decodes as the whole");

    std::vector<std::uint8_t> wire;
    rfc::append_data(wire, stream, n, true);
    const Decoded back = decode(wire.data(), wire.size(), {wire.size() * input[0] / 256}, true);
    fuzz::require(back.commands.empty(), "escaped data carries no command");
    fuzz::require(back.data == std::vector<std::uint8_t>(stream, stream + n),
                  "escaped data decodes to itself");
    return 0;
}
