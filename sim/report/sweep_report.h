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

// What an outcome of the boot model means, in one line ("" for a name it
// does not know); the outcomes a legend names: the model's, "not modelled"
// if asked, any other a point has; the legend of names, one a line behind
// indent ("bricked:  nothing runs ..."), for --help and the sweep's text.
std::string outcome_meaning(const std::string &outcome);
std::vector<std::string> legend_outcomes(const std::vector<SweepPoint> &points, bool with_unmodelled);
std::string outcome_legend(const std::string &indent, const std::vector<std::string> &names);

std::string sweep_text(const SweepOptions &options, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points);
std::string sweep_json(const SweepOptions &options, const std::vector<StorageStep> &steps,
                       const std::vector<SweepPoint> &points);

}  // namespace fwsim
