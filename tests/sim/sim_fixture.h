// SPDX-License-Identifier: MIT
// Helpers for the simulator's suite: running the built fwsim and fwpack,
// and reading the device tree a run leaves behind (--root).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/devices/emmc/emmc_layout.h"
#include "sim/devices/layout.h"
#include "sim/devices/nand/nand_layout.h"
#include "support/device_root.h"
#include "support/uimage.h"

namespace simtest {

// The simulated device registered under name; a test names only those
// that exist.
inline const fwsim::LayoutRow *layout(const char *name) {
    const fwsim::LayoutRow *row = fwsim::layout_by_name(name);
    if (row == nullptr) std::abort();
    return row;
}

using fwtest::have_program;
using fwtest::le32_at;
using fwtest::noise;

inline const std::string kFwsim = std::string(FW_BINARY_DIR) + "/sim/fwsim";
inline const std::string kFwpack = std::string(FW_BINARY_DIR) + "/tools/fwpack";

// Why the simulator's programs cannot be started here ("" when they can).
inline std::string cannot_start_programs() {
    for (const std::string *p : {&kFwsim, &kFwpack})
        if (std::string why = fwtest::cannot_start(*p); !why.empty()) return why;
    return "";
}

struct Outcome {
    int status = -1;     // exit status, -1 when it did not exit
    std::string output;  // standard output and standard error together
};

// Runs a program with the arguments as given (no shell), in cwd.
inline Outcome run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "") {
    Outcome r;
    std::string out_file = fwtest::make_temp_dir("out") + "/output";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.output = fwtest::read_file(out_file);
    fwtest::remove_tree(out_file.substr(0, out_file.rfind('/')));
    return r;
}

// A package built by fwpack in dir: a kernel of kernel_size bytes and a
// second image. The kernel (a sound image header and its data) comes back
// in kernel.
inline std::string make_package(const std::string &dir, const std::string &name, size_t kernel_size,
                                std::string &kernel) {
    kernel = fwtest::uimage(noise(kernel_size - 64, 7));
    fwtest::write_file(dir + "/uImage", kernel);
    fwtest::write_file(dir + "/rom.bin", noise(100 * 1024, 11));
    std::string out = dir + "/" + name;
    Outcome r =
        run(kFwpack, {"-o", out, "--proj", "K3", "--user", "1.2.3", dir + "/uImage:4.19", dir + "/rom.bin:1.0"});
    return r.status == 0 ? out : "";
}

}  // namespace simtest
