// SPDX-License-Identifier: MIT
// The program entry and the recovery sequence: wait for the pin, bring up
// and mount the SD card, read the package (and, on a device that trusts
// keys, check its signature), flash the kernel, reboot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/root.h"
#include "package/checked_images.h"
#include "package/kernel_entry.h"
#include "package/package_path.h"
#include "package/signature_check.h"
#include "package/signed_release.h"
#include "recovery/kernel_room.h"
#include "recovery/recovery.h"
#include "recovery/resume_upgrade.h"
#include "version/version_line.h"

namespace fw {
namespace {

constexpr size_t kMaxArgLength = 1024;
// Tests for the card's device node, one second apart.
constexpr int FW_CARD_TRIES = 11;
constexpr unsigned kErrorPictureSeconds = 2;

// Holds everything back until the pin reads clear; a failed reading (-1)
// counts as set. The first reading comes after the first second.
void wait_for_pin() {
    do {
        os().sleep(1);
    } while (read_wait_pin() != 0);
}

// Waits for the card's first partition, rerunning the device manager after
// each miss. False after the last try.
bool wait_for_card() {
    const std::string card = rooted(path::kCardDevice);
    for (int failed = 0;;) {
        if (::access(card.c_str(), F_OK) == 0) return true;
        os().sleep(1);
        os().system("mdev -s");
        if (++failed == FW_CARD_TRIES) return false;
    }
}

bool exists(const std::string &file) { return ::access(file.c_str(), F_OK) == 0; }

// The kernel is entry 0; what keeps a bad one off the flash is
// kernel_entry_fault (package/kernel_entry.h), which fwinfo shows as well.
bool kernel_entry_usable(const std::string &file, const fw_image_entry &kernel, uint32_t num_image) {
    struct stat st;
    const uint64_t file_size = ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const std::string fault = pkg::kernel_entry_fault(kernel, num_image, file_size);
    if (fault.empty()) return true;
    std::printf("fw_get_info(%s): %s \n", file.c_str(), fault.c_str());
    return false;
}

// A device that trusts keys (FW_TRUSTED_KEY_DIR) flashes only a package
// signed by one of them; fw_check_signature prints the cause of a refusal.
// One that trusts none checks nothing, as always.
bool signed_by_trusted_key(const std::string &file) {
    // The signed read keeps the kernel (image 0) in memory: what is written
    // is what the signature covered, without reading the card again.
    const int r = check_device_signature(file.c_str(), nullptr, 0);
    if (r == FW_SIG_VALID || r == FW_SIG_NO_TRUSTED_KEY) return true;
    std::printf("fw_check_signature(%s) failed \n", file.c_str());
    return false;
}

const char kUsage[] =
    "usage: fw_recovery PACKAGE\n"
    "       fw_recovery --help | --version\n"
    "The device's recovery-mode firmware upgrader. It waits until the wait pin reads\n"
    "clear, powers up the SD card and mounts /dev/mmcblk1p1 on /mnt/mmc (exFAT),\n"
    "writes image 0 (the kernel) of PACKAGE into the \"uImage\" partition, records its\n"
    "length in the eMMC boot block, wipes the \"snapshot\" partition, waits for the pin\n"
    "again and reboots (\"reboot -f\"). A PACKAGE without '/' is a file on the card\n"
    "(/mnt/mmc/PACKAGE); one with a '/' is used as it is. The package is not verified,\n"
    "but on a device that trusts keys (/etc/fw_keys/) it must be signed by one of them\n"
    "(PACKAGE.minisig beside it) for the device's project (/etc/fw_project) and at\n"
    "or above its minimum security version (/etc/fw_min_security_version), which a\n"
    "successful flash raises to the package's.\n"
    "When the card holds the mark of an interrupted whole upgrade of PACKAGE\n"
    "(fw_upgrade.mark beside it, naming its name, length and CRC-32), the whole\n"
    "upgrade is run instead, with its verification, signature check and preflight,\n"
    "and the mark is cleared once it completed; a recovery environment that lacks a\n"
    "program the upgrade runs flashes the kernel as above.\n"
    "Results: 0 flashed; -1 no package path; -2 card not found or not mountable;\n"
    "-3 package header or kernel entry unusable, the kernel not a sound image\n"
    "(uImage header and CRCs), or the signature missing or not by a trusted key;\n"
    "-4 package not found; -5 the flash step failed. On a failure the error picture\n"
    "of the result is shown for 2 seconds.\n"
    "Every run with a PACKAGE ends in the reboot: run it only on the device (on a\n"
    "workstation use fwsim recovery). --help and --version print and exit 0 without\n"
    "touching the device.\n";

// "--help" and "--version" are never package names (the device's startup
// passes a file name), so they are answered before the pin, the card, the
// shell or the reboot is touched.
bool answer_info_option(int argc, char **argv) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (is_version_option(argv[1])) {
        print_version("fw_recovery");
        return true;
    }
    return false;
}

}  // namespace

int recover(int argc, char **argv) {
    if (answer_info_option(argc, argv)) return kInfoShown;
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) {
        std::printf("argc(%d) is invalid or argument is NULL! \n", argc);
        return kArgumentRefused;
    }
    const size_t len = std::strlen(argv[1]);
    if (len == 0) {
        std::puts("argv[1] strlen is 0 ");
        return kArgumentRefused;
    }
    if (len > kMaxArgLength) {
        std::printf("argv[1] strlen is too long (len=%d)\n", static_cast<int>(len));
        return kArgumentRefused;
    }
    int result = fw_start_recovery(argv[1]);
    if (result >= 0) return result;
    std::printf("fw_start_recovery(%s) failed \n", argv[1]);
    fw_show_gui_image(static_cast<unsigned>(-result));
    os().sleep(kErrorPictureSeconds);
    return result;
}

void recovery_main(int argc, char **argv) {
    if (recover(argc, argv) == kInfoShown) {
        std::fflush(stdout);
        std::exit(EXIT_SUCCESS);
    }
    // The reboot may end the process before stdio would flush.
    std::fflush(stdout);
    os().system("reboot -f");
    for (;;) os().sleep(1);
}

namespace {

int start_recovery(const char *path) {
    if (path == nullptr) {
        std::puts("filepath is NULL! ");
        return kNoPackagePath;
    }
    fw_meta_header header;
    fw_image_entry images[FW_MAX_IMAGES];
    uint32_t num_image = 0;
    std::memset(&header, 0, sizeof header);
    std::memset(images, 0, sizeof images);

    // A bare name that cannot fit the device's path buffer cannot be on
    // the card.
    const std::string file = fw::package_path(path);
    if (file.empty()) {
        std::printf("There is NO F/W file.(%s)\n", path);
        return kPackageMissing;
    }

    fw::wait_for_pin();
    fw::os().system(("echo 2 > " + fw::rooted(fw::path::kCardSupport)).c_str());
    fw::os().sleep(1);
    fw::os().system("mdev -s");
    if (!fw::wait_for_card()) {
        std::puts("card device detection fails.");
        return kCardUnavailable;
    }
    if (fw::os().mount(fw::rooted(fw::path::kCardDevice).c_str(), fw::rooted(fw::path::kCardMount).c_str(), "exfat",
                       MS_NOATIME | MS_NODIRATIME, "") != 0) {
        std::puts("card mount fails.");
        return kCardUnavailable;
    }
    if (!fw::exists(file)) {
        std::printf("There is NO F/W file.(%s)\n", file.c_str());
        return kPackageMissing;
    }
    // A whole upgrade of this package that the power interrupted is
    // finished instead; its own checks and refusals stand for those below.
    if (const int resumed = fw::resume_interrupted_upgrade(file); resumed != fw::kNotResumed) {
        if (resumed < 0) return resumed;
        fw::os().sync();
        fw::wait_for_pin();
        return kRecovered;
    }
    if (fw_get_info(file.c_str(), &header, images, &num_image) < 0) {
        std::printf("fw_get_info(%s) failed \n", file.c_str());
        return kPackageRefused;
    }
    // Without a directory there is no kernel image: flashing entry 0 would
    // clear the kernel partition.
    if (num_image == 0 || num_image > FW_MAX_IMAGES) {
        std::printf("fw_get_info(%s): the package holds %u images, no kernel to flash \n", file.c_str(), num_image);
        return kPackageRefused;
    }
    if (!fw::kernel_entry_usable(file, images[0], num_image)) return kPackageRefused;
    if (!fw::kernel_fits_boot_loader(file, images[0])) return kPackageRefused;
    if (!fw::signed_by_trusted_key(file)) return kPackageRefused;
    // Only a trusted package's kernel is read, once, before anything is
    // written (by the signed read where there is one), and kept: the
    // content judged is the content written.
    if (!fw::capture_image(file, images[0])) return kPackageRefused;
    if (!fw::kernel_boots(file, images[0])) return kPackageRefused;
    if (!fw::exists(file)) {
        std::printf("There is NO F/W file.(%s)\n", file.c_str());
        return kPackageMissing;
    }
    if (fw_flash_upgrader(file.c_str(), images) < 0) {
        std::printf("fw_flash_upgrader(%s) failed \n", file.c_str());
        return kFlashFailed;
    }
    fw::os().sync();
    // Only now, with the kernel written and synced, may the device stop
    // taking older signed releases.
    fw::raise_min_security_version(file.c_str(), "fw_start_recovery()");
    fw::wait_for_pin();
    return kRecovered;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_start_recovery(const char *path) {
    return fw::c_edge("fw_start_recovery", fw::kNoPackagePath, [&] { return fw::start_recovery(path); });
}
