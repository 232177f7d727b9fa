// SPDX-License-Identifier: MIT
// The sweep as a picture (fwsim sweep --picture FILE.png): a timeline of
// the run, left to right. Each point is a cell coloured by its outcome
// (a torn cut, in the middle of its step, is marked with a white bar);
// above the cells, brackets mark the windows of two points or more; below
// them, each storage-changing step spans its points with its number. Then
// the steps in words and a legend: each outcome's colour, count and
// meaning. Colours go by outcome name, so an outcome the model adds gets
// one of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/report/power_cut_report.h"
#include "sim/run/sweep.h"

namespace fwsim {

// An outcome's colour in the picture, as 0xRRGGBB.
uint32_t outcome_rgb(const std::string &outcome);

// The PNG file's bytes; false with error.
bool sweep_picture(const SweepOptions &options, const std::vector<StorageStep> &steps,
                   const std::vector<SweepPoint> &points, std::string &png, std::string &error);

}  // namespace fwsim
