// SPDX-License-Identifier: MIT
#include "platform/resumed_run.h"

namespace fw {
namespace {

// Keeps one process-wide flag that scoped objects set and put back.
bool resuming = false;

}  // namespace

bool resuming_run() { return resuming; }

ResumingRun::ResumingRun(bool r) : before_(resuming) { resuming = r; }
// Restores the earlier value, not false, so objects can nest.
ResumingRun::~ResumingRun() { resuming = before_; }

}  // namespace fw
