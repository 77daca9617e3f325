// The IBM PC driver's line read (rs_inps) and its receive ring, against a model of both.
//
// The input's first byte is the line limit (its low 7 bits; 0 is a limit too) and whether the peer
// hangs up at once (bit 7 clear) or only once the driver has waited 50 ms for a byte (so that its
// polls and pauses run too; its full wait of 32.8 s would end the same way, later). The rest is cut
// at every byte FFh into pieces: each piece arrives at the ring, then one line is read; at the end
// lines are read until none is left.
//
// The model: a ring that holds 4095 bytes and drops (and counts) what finds it full; a read that
// takes bytes up to LF, gives the line without its LF and a CR before it, fails with 512 when `lmax`
// bytes have come without an LF, and with 256 when the ring runs dry. RTS is down from 3840 waiting
// bytes until the ring has drained to 16, and up again once everything has been read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "check.h"
#include "fake_line.h"
#include "ibm/int14.h"
#include "support/host_doubles.h"

namespace {

using fuzz::require;

struct ModelRing {
    std::deque<std::uint8_t> bytes;
    std::uint32_t lost = 0;

    void receive(const std::string& piece) {
        for (unsigned char c : piece) {
            if (bytes.size() == 4095)
                ++lost;
            else
                bytes.push_back(c);
        }
    }

    // What rs_inps gives, and the line when it gives 1.
    unsigned read_line(int lmax, std::string& line) {
        line.clear();
        if (lmax <= 0) return 512;
        std::string taken;
        while (!bytes.empty()) {
            const char c = static_cast<char>(bytes.front());
            bytes.pop_front();
            taken += c;
            if (c == '\n') {
                taken.pop_back();
                if (!taken.empty() && taken.back() == '\r') taken.pop_back();
                line = taken;
                return 1;
            }
            if (static_cast<int>(taken.size()) == lmax) return 512;
        }
        return 256;
    }
};

std::vector<std::string> pieces_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

// One read by the driver and by the model, which must agree.
unsigned read_both(int lmax, ModelRing& model) {
    std::vector<char> buffer(static_cast<std::size_t>(lmax > 0 ? lmax : 1), '\x55');
    const unsigned got = rs_inps(buffer.data(), lmax);
    std::string expected;
    const unsigned want = model.read_line(lmax, expected);
    require(got == want, "the read gives what the model gives");
    if (got == 1) {
        // The line may hold NUL bytes of its own; it is the bytes before its line end, then a NUL.
        require(expected.size() < buffer.size() && buffer[expected.size()] == '\0', "a line is terminated");
        require(std::memcmp(buffer.data(), expected.data(), expected.size()) == 0,
                "a line holds every byte before its line end");
    }
    require(rs_len() == model.bytes.size(), "the ring holds what the model holds");
    require(Rlost == model.lost, "every dropped byte is counted");
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int lmax = data[0] & 0x7F;
    const bool hangs_up_late = (data[0] & 0x80) != 0;
    testing_host::HostDoubles host;
    int14_reset();
    auto [peer, line] = fake::make_line();
    peer->gone = !hangs_up_late;
    host.clock.on_sleep([peer = peer](std::uint64_t now) {
        if (now >= 50) peer->gone = true;
    });
    require(rs_attach_line(std::move(line)), "the line opens");

    ModelRing model;
    for (const std::string& piece : pieces_of(data + 1, size - 1)) {
        peer->deliver(piece);
        model.receive(piece);
        require(Rsts == (peer->rts ? 1 : 0), "RTS on the line is the driver's RTS state");
        if (model.bytes.size() >= 3840) require(Rsts == 0, "RTS is down while 3840 bytes wait");
        read_both(lmax, model);
    }
    // 256 ends it: the ring has run dry. A limit of 0 takes nothing, so there is nothing to drain.
    for (unsigned r = 0; r != 256 && lmax > 0;) r = read_both(lmax, model);
    if (lmax > 0) {
        require(model.bytes.empty() && rs_len() == 0, "every byte has been read");
        require(Rsts == 1 && peer->rts, "RTS is up again once the ring is empty");
    }
    int14_reset();
    return 0;
}
