// SPDX-License-Identifier: MIT
// What the next power-on of a simulated device does, judged from the bytes
// on its storage alone (never from where a run stopped).
//
// The model's assumptions, each made in one place (sim/run/boot_model.cpp
// and, per device, its rules in sim/devices/*/*_boot_model.cpp, reached
// through its row; docs/power-loss.md says why):
//   - ROM: eMMC reads sector 0 of boot0, the boot block, and loads the boot
//     loader that its entry 0 records ("bootloader", entry 0's blocks from
//     its start); raw NAND loads the IPL from pages 0-62 of mtd0 as long as
//     page 63's loader table records it.
//   - IPL (NAND): loads pnlbl, the boot loader, for the length the loader
//     table records.
//   - The boot loader loads the kernel for the length its table records
//     (eMMC: entry 1's blocks; NAND: kernel_image_size), and holds the
//     recovery mode. Where the recovery's own kernel lives is a property of
//     the layout, judged both ways (RecoveryKernel): "separate", outside
//     everything an upgrade writes, so a device whose boot loader runs can
//     always start a recovery from the card; "shared", the same uImage
//     partition the upgrade writes, so a torn kernel also stops the
//     recovery.
//   - On NAND the IPL and the boot loader read pnlbl and the kernel over
//     the partition's good blocks, stepping over bad ones as nandwrite
//     wrote them; the ROM reads mtd0's pages as they stand.
//   - A recovery from the card rewrites only the kernel and (eMMC) the boot
//     block's kernel entry: it repairs a broken or short kernel, nothing else;
//     on NAND it refuses a kernel longer than the loader table records.
//   - The root filesystem must mount (the simulator's ext4 and UBI checks)
//     and hold one whole version; the hibernation snapshot resumes when its
//     first sector is not blank, and an old snapshot resumed over a system
//     that changed is an outcome of its own ("stale snapshot"): the
//     kernel's memory image of filesystems that are no longer there.
//   - A unit that a torn write left unreadable (sim/run/power_cut.h) reads
//     back as noise: no loader takes it.
// A part holds the "old" version when its bytes are those it had before
// the run, the "new" one when they are the package's image in place: as
// the device writes it, so decompressed where its partition is compressed.
// A part whose content its loader or its mount refuses (a kernel whose
// uImage CRC fails, an ext4 superblock larger than its partition, UBI
// made for another geometry) holds no version that boots.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/run/bytes.h"

namespace fwsim {

// What each part held before a run and what the package brings.
struct BootReference {
    std::string tables;  // the boot tables before the run, as the device's rules read them
    // By partition name: the bytes before the run that the model compares
    // (see old_window), and the package's image for it; each read in
    // chunks from a file where it lives in one (the package, a kept copy).
    std::map<std::string, Bytes> old_bytes;
    std::map<std::string, Bytes> new_image;
    Bytes kernel;  // the kernel a recovery from the card writes
    // The package's kernel is a uImage: the boot loader's header and CRC
    // checks judge the kernel partition (see judge_boot).
    bool uimage_kernel = false;
    // Images that do not decompress as their partition's column 5 says,
    // with why; new_image holds what the decompressor gave.
    std::map<std::string, std::string> damaged;
    // The old bytes of the regions the ROM stage judges itself (the eMMC
    // boot block's entries 2 and 3), by partition name.
    std::map<std::string, Bytes> regions;
};

// The reference of a run about to start: the device as it is now and the
// package. recovery: the package's first image is the kernel (as the
// recovery takes it); otherwise images go by the device's /etc/imagetab.
// kept: a directory that holds a copy of the device's tree as it is now
// and stays so (a sweep's, sim/run/tree_snapshot.h): the old bytes are
// then read from there when compared, not held in memory.
BootReference boot_reference(const Device &dev, const std::string &package, bool recovery,
                             const std::string &kept = "");

struct PartState {
    std::string part;   // partition, or "boot block" / "loader table" / "IPL"
    std::string holds;  // "old", "new", "old = new", "blank", "torn", "valid", ...
};

// Where the recovery's own kernel lives (above).
enum class RecoveryKernel { separate, shared };
const char *recovery_kernel_word(RecoveryKernel k);
// "separate" or "shared"; false for another word.
bool parse_recovery_kernel(const std::string &word, RecoveryKernel &out);

struct BootJudgement {
    // old, new, mixed, stale snapshot, recoverable, unrecoverable, bricked,
    // or kNotModelled
    std::string outcome;
    // The recovery-kernel model a verdict that rests on it assumes
    // ("recovery kernel separate"), or "".
    std::string assumes;
    std::vector<std::string> why;  // the reasons, first the decisive one
    std::vector<PartState> parts;  // what each part holds
};

BootJudgement judge_boot(const Device &dev, const BootReference &ref,
                         RecoveryKernel recovery = RecoveryKernel::separate);

// The outcomes, worst last.
inline constexpr size_t kBootOutcomeCount = 7;
extern const char *const kBootOutcomes[kBootOutcomeCount];
// What each outcome means, in one line, in the order of kBootOutcomes.
extern const char *const kBootOutcomeMeanings[kBootOutcomeCount];
// The outcome for a device the model does not know (its rules say why):
// no verdict.
extern const char *const kNotModelled;

}  // namespace fwsim
