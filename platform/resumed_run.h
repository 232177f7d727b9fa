// SPDX-License-Identifier: MIT
// Whether the whole upgrade under way finishes one that a power cut
// interrupted (upgrade/resume_mark.h). Then a boot-chain write whose
// target already holds exactly the bytes it would write is left out: its
// erase would open a window in which the device cannot start at all, for
// nothing.
#pragma once

namespace fw {

bool resuming_run();

// Sets the flag for its lifetime.
class ResumingRun {
public:
    explicit ResumingRun(bool resuming);
    ~ResumingRun();
    ResumingRun(const ResumingRun &) = delete;
    ResumingRun &operator=(const ResumingRun &) = delete;

private:
    bool before_;
};

}  // namespace fw
