// mx40sim's network address: the input is the text after --tcp= or --rfc2217= ("[HOST:]PORT").
//
// Properties: a refusal names the text and says what is expected; what is taken has a host (the
// loopback address when none was given), a host with a colon only when it came in brackets, and
// reads back the same when written out again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "sim/net_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::ListenAddress address;
    std::string error;
    if (!sim::parse_listen_address(text, address, &error)) {
        fuzz::require(error.starts_with("bad address \"" + std::string(text) + "\": expected [HOST:]PORT"),
                      "a refusal names the text and what is expected");
        return 0;
    }
    fuzz::require(error.empty(), "an address that is taken leaves no error");
    fuzz::require(!address.host.empty(), "an address has a host");
    const bool bracketed = text.starts_with('[');
    fuzz::require(bracketed || address.host.find(':') == std::string::npos,
                  "a host with a colon comes in brackets");
    fuzz::require(address.host.find(']') == std::string::npos, "a host holds no closing bracket");
    if (text.find(':') == std::string_view::npos)
        fuzz::require(address.host == "127.0.0.1", "without a host, the loopback address");
    const bool colon = address.host.find(':') != std::string::npos;
    const std::string again =
        (colon ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
    sim::ListenAddress reread;
    fuzz::require(sim::parse_listen_address(again, reread, &error) && reread.host == address.host &&
                      reread.port == address.port,
                  "an address written out reads back the same");
    return 0;
}
