// SPDX-License-Identifier: MIT
// Runs the C program upgrade_user.c on the simulated devices: lays each
// device out with the simulator (its layout, its tools, its Os), makes a
// package for it with fwpack, puts the package on the card, and calls the
// program's main in the simulator's child with the device root and the
// package's bare name. The program makes its own assertions; its output
// comes through as the simulator relays it, and this driver fails when
// the program does.
//   upgrade_user_driver FWSIM FWPACK
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os.h"
#include "os/shell.h"
#include "sim/devices/device.h"
#include "sim/devices/layout.h"
#include "sim/run/run.h"
#include "support/uimage.h"

// upgrade_user.c's main, compiled under this name for the driver.
extern "C" int fw_upgrade_user_main(int argc, char **argv);

namespace {

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) return false;
    return ok;
}

// A package of raw images only, so no filesystem tool is needed: for
// eMMC the boot loader and rom.bin, for NAND the IPL and the panel
// loader; the kernel for both.
std::string make_package(const std::string &fwpack, const std::string &work, const fwsim::LayoutRow *layout) {
    struct Image {
        const char *name;
        size_t size;
    };
    const bool nand = layout->traits.mtd_tools;
    const Image emmc_images[] = {{"uImage", 2 * 1024 * 1024 + 777}, {"bootloader.bin", 40 * 1024}, {"rom.bin", 8000}};
    const Image nand_images[] = {{"uImage", 2 * 1024 * 1024 + 777}, {"ipl.bin", 20000}, {"pnlbl.bin", 5000}};
    std::string manifest;
    uint64_t seed = 1;
    for (const Image &i : nand ? nand_images : emmc_images) {
        // The kernel is an image as the boot loader takes it.
        const bool kernel = std::string(i.name) == "uImage";
        const std::string bytes = kernel ? fwtest::uimage(fwsim::pseudo_random_bytes(i.size - 64, seed++))
                                         : fwsim::pseudo_random_bytes(i.size, seed++);
        if (!write_file(work + "/" + i.name, bytes)) return "";
        manifest += std::string(i.name) + " " + i.name + " 1.0 none\n";
    }
    if (!write_file(work + "/manifest", manifest) || !write_file(work + "/imagetab", layout->imagetab)) return "";
    const std::string pkg = work + "/pkg.bin";
    const std::string cmd = fw::shell_quote(fwpack.c_str()) + " -o " + fw::shell_quote(pkg.c_str()) + " --proj " +
                            layout->project + " --manifest " + fw::shell_quote((work + "/manifest").c_str()) +
                            " --imagetab " + fw::shell_quote((work + "/imagetab").c_str()) + " >/dev/null";
    return std::system(cmd.c_str()) == 0 ? pkg : "";
}

int run_on(const fwsim::LayoutRow *layout, const std::string &fwsim_path, const std::string &fwpack,
           const std::string &work) {
    std::printf("== %s\n", layout->name);
    const std::string pkg = make_package(fwpack, work, layout);
    if (pkg.empty()) return std::printf("FAILED: no package\n"), 1;
    fwsim::RunOptions o;
    o.layout = layout;
    o.root = work + "/root";
    o.package = pkg;
    o.tool = fw::shell_quote(fwsim_path.c_str()) + " tool";
    fwsim::Prepared prep;
    if (!fwsim::prepare_run(o, prep)) return std::printf("FAILED: the device cannot be laid out\n"), 1;
    const fwsim::Device &dev = prep.dev;
    fwsim::ChildRun run;
    const bool ran = fwsim::run_on_device(
        dev, o.faults,
        [&] {
            // The device's system has the card mounted before its upgrader starts.
            write_file(dev.card_node, "");
            fw::os().mount(dev.card_node.c_str(), dev.path("/mnt/mmc").c_str(), "exfat", 0, nullptr);
            std::string program = "upgrade_user", root = dev.root, name = prep.name;
            char *argv[] = {&program[0], &root[0], &name[0], nullptr};
            const int status = fw_upgrade_user_main(3, argv);
            std::fflush(nullptr);
            ::_exit(status);
        },
        run);
    if (!ran || !run.exited || run.status != 0) return std::printf("FAILED: %s\n", run.exit_note.c_str()), 1;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return std::fputs("usage: upgrade_user_driver FWSIM FWPACK\n", stderr), 2;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/upgrade-user-driver-XXXXXX";
    if (::mkdtemp(&base[0]) == nullptr) return std::perror("mkdtemp"), 1;
    int failed = 0;
    for (const char *name : {"emmc", "nand"}) {
        const fwsim::LayoutRow *layout = fwsim::layout_by_name(name);
        if (layout == nullptr) return std::printf("FAILED: no layout %s\n", name), 1;
        const std::string work = base + "/" + layout->name;
        if (::mkdir(work.c_str(), 0700) != 0) return std::perror("mkdir"), 1;
        failed += run_on(layout, argv[1], argv[2], work);
    }
    if (std::getenv("FWTEST_KEEP") == nullptr) std::system(("rm -rf " + fw::shell_quote(base.c_str())).c_str());
    return failed == 0 ? 0 : 1;
}
