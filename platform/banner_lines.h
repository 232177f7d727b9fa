// SPDX-License-Identifier: MIT
// The rule lines the platform procedures print around their messages.
#pragma once

namespace fw {

// 64 '=' signs: frames the heading of a flash pre- or post-procedure.
inline constexpr const char *kEqualsLine = "================================================================\n";
// 64 '-' signs: opens each step's message.
inline constexpr const char *kDashLine = "----------------------------------------------------------------\n";

}  // namespace fw
