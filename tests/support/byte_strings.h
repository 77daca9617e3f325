// Byte strings for the tests that fill a unit's memory or compare the bytes it sends.
#pragma once

#include <initializer_list>
#include <string>

namespace testing_host {

// The bytes of `values`, each taken as one byte.
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// `n` bytes counting up from `first`.
inline std::string counting(int first, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(first + i);
    return s;
}

}  // namespace testing_host
