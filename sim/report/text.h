// SPDX-License-Identifier: MIT
// Line-wise reading of the text the simulated device's programs print and
// the files they leave.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace fwsim {

// The lines of text, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

inline bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace fwsim
