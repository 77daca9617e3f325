// How a fuzz target reports a broken property: it names the property on standard error and aborts,
// which libFuzzer takes as a crash and keeps the input of. Header only; nothing here fails otherwise.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", property);
    std::abort();
}

}  // namespace fuzz
