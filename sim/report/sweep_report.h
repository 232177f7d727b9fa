// SPDX-License-Identifier: MIT
// The sweep's report (fwsim sweep): its points, the windows of points with
// one outcome and the counts, rendered from the one list of points as text
// and as JSON.
#pragma once

#include <string>
#include <vector>

#include "sim/report/power_cut_report.h"
#include "sim/run/sweep.h"

namespace fwsim {

std::string sweep_text(const SweepOptions &options, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points);
std::string sweep_json(const SweepOptions &options, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points);

}  // namespace fwsim
