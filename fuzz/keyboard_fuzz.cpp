// The keyboard's escape-sequence decoder: the input is pairs of bytes, a time step and a byte the
// terminal sends. The step's low 7 bits are milliseconds since the byte before; with bit 7 set the
// keyboard is also looked at (tick) before the byte arrives. Keys are taken after each byte, except
// after a step of exactly 7Fh, so that the key queue can fill up too.
//
// Properties: every key is 0..255; there are never more keys than bytes; ESC (27) comes out no more
// often than it went in; text without ESC comes out as it went in; once the escape wait is over
// nothing is pending any more.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.h"
#include "host/keyboard.h"

namespace {

using fuzz::require;

void take_keys(host::KeyDecoder& decoder, std::vector<int>& keys) {
    while (decoder.has_key()) {
        const int key = decoder.next_key();
        require(key >= 0 && key <= 255, "a key is 0..255");
        keys.push_back(key);
    }
    require(decoder.next_key() == -1, "no key is given when none is there");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::KeyDecoder decoder;
    std::vector<int> keys;
    std::vector<int> bytes;
    unsigned long long now = 0;
    bool dropped_possible = false;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t step = data[i];
        const std::uint8_t byte = data[i + 1];
        now += step & 0x7Fu;
        if ((step & 0x80) != 0) decoder.tick(now);
        decoder.feed(byte, now);
        bytes.push_back(byte);
        if ((step & 0x7F) == 0x7F)
            dropped_possible = true;
        else
            take_keys(decoder, keys);
    }
    decoder.tick(now + host::KeyDecoder::escape_wait_ms);
    require(!decoder.pending(), "nothing is pending once the escape wait is over");
    take_keys(decoder, keys);

    std::size_t esc_in = 0;
    std::size_t esc_out = 0;
    for (int b : bytes) esc_in += b == 27;
    for (int k : keys) esc_out += k == 27;
    require(keys.size() <= bytes.size(), "never more keys than bytes");
    require(esc_out <= esc_in, "ESC comes out no more often than it went in");
    if (esc_in == 0 && !dropped_possible) require(keys == bytes, "text without ESC comes out as it went in");
    return 0;
}
