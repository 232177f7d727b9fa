// SPDX-License-Identifier: MIT
// The libFuzzer entry of one target (FW_FUZZ_TARGET names it): one device
// root per process under TMPDIR, made on the first input and removed at
// exit, with an Os installed that starts nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz/harness.h"
#include "fwupgrade.h"
#include "os/inert_os.h"
#include "os/os.h"
#include "os/unique_fd.h"

#ifndef FW_FUZZ_TARGET
#error "FW_FUZZ_TARGET must name the harness"
#endif

#define FW_FUZZ_STR2(x) #x
#define FW_FUZZ_STR(x) FW_FUZZ_STR2(x)

namespace {

std::string root_dir;

void remove_root() {
    if (root_dir.empty()) return;
    fw_set_root(nullptr);
    ::nftw(
        root_dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

const std::string &device_root() {
    if (!root_dir.empty()) return root_dir;
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fwfuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        std::perror(tmpl.c_str());
        std::abort();
    }
    root_dir = buf.data();
    for (const char *d : {"/etc", "/dev", "/proc", "/mnt", "/mnt/mmc", "/tmp", "/sys"})
        ::mkdir((root_dir + d).c_str(), 0755);
    fw::UniqueFile mounts(std::fopen((root_dir + "/proc/mounts").c_str(), "w"));
    if (fw_set_root(root_dir.c_str()) != 0) std::abort();
    static fw::InertOs inert;
    fw::set_os(&inert);
    clear_log_on_flash();
    std::atexit(remove_root);
    return root_dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string verdict = fwfuzz::FW_FUZZ_TARGET(device_root(), data, size);
    if (!verdict.empty()) {
        // Through the sanitizers' report stream: libFuzzer keeps it when it
        // closes the target's stderr (-close_fd_mask).
        const std::string line = std::string(FW_FUZZ_STR(FW_FUZZ_TARGET)) + ": " + verdict;
        __sanitizer_report_error_summary(line.c_str());
        std::abort();
    }
    return 0;
}
