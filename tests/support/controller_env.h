// The settings every whole-program test starts a controller with: the port of the test's choice
// (MXC_COM1, always the first entry), no MX40 (so mxc_ibm uses COM1 unless -P says otherwise), no
// MXC_TRACE, and the locale of the test's choice with nothing that would override it. A test adds its
// own settings after these.
#pragma once

#include <string>

#include "support/pty_session.h"

namespace testing_host {

inline decltype(PtySession::Options::env) controller_env(const std::string& com1,
                                                         const std::string& lang = "C") {
    return {{"MXC_COM1", com1}, {"MX40", std::nullopt},   {"MXC_TRACE", std::nullopt},
            {"LANG", lang},     {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
}

}  // namespace testing_host
