// SPDX-License-Identifier: MIT
#include "sim/report/recovery_analysis.h"

#include <cstdlib>
#include <sstream>

#include "fwupgrade.h"
#include "sim/report/inspect.h"
#include "tools/quiet_verify.h"

namespace fwsim {
namespace {

// Gathers the facts of a finished recovery run into one RecoveryAnalysis, so that the reports can
// be written from it without touching the device again. analyse_recovery drives everything: it
// reads the package directory, verifies the card's copy, turns the recorded events into action
// lines, then compares partitions, boot tables and the display record. The helpers read the
// partition files and the log under the device root, so the analysis has to run while that root
// still exists. The partition step relies on the package step, because it uses the kernel entry
// found there.
constexpr uint64_t MiB = 1024 * 1024;

// Reads one little-endian 32-bit word from a hex dump of two digits per byte, starting at the
// word's last byte and shifting down to its first. "400b0000" gives 0x0b * 256 + 0x40 = 2880. A
// word that runs past the end of the dump reads as 0.
uint32_t le32(const std::string &hex, size_t word) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        size_t at = (word * 4 + size_t(i)) * 2;
        if (at + 2 > hex.size()) return 0;
        v = (v << 8) | uint32_t(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16));
    }
    return v;
}

// The module's verification of the card's copy in progress mode, CRCs and
// all, as the upgrader would run it before an upgrade; the recovery itself
// takes no CRC. "" when it passes, else its failure message.
std::string verification_failure(const std::string &card_copy) {
    const fwtool::Verification v = fwtool::verify_quietly(card_copy.c_str(), nullptr, 1, false);
    if (v.result == 0) return "";
    // A failure without messages still needs some text, because the caller takes an empty string
    // to mean that verification passed.
    return v.messages.empty() ? "failed" : v.messages.front();
}

// A card's copy that fails verification but whose kernel the recovery
// flashed: what the device now holds, or "" when it does not hold it.
void judge_held_kernel(const ReportInput &in, RecoveryAnalysis &a) {
    fw_meta_header ch;
    fw_image_entry card_dir[FW_MAX_IMAGES];
    uint32_t n = FW_MAX_IMAGES;
    const Partition *kernel_part = in.dev->find("uImage");
    // The size check against the partition also bounds the two reads below and the narrowing cast
    // of the length for the CRC. On any of these failures the warning stays empty and the report
    // says nothing about a held kernel.
    if (fw_get_info(in.card_copy.c_str(), &ch, card_dir, &n) != 0 || n < 1 || n > FW_MAX_IMAGES ||
        kernel_part == nullptr || card_dir[0].size > kernel_part->size)
        return;
    const std::string kernel = read_range(in.card_copy, card_dir[0].offset, card_dir[0].size);
    const std::string flashed = read_range(kernel_part->dev_path, 0, card_dir[0].size);
    const bool crc_ok = kernel.size() == card_dir[0].size &&
                        fw_crc32(0xFFFFFFFFu, kernel.data(), static_cast<int>(kernel.size())) == card_dir[0].crc32;
    // An empty kernel would equal an empty read from the partition, so it is ruled out before the
    // comparison. Only a byte-for-byte match shows that the card's kernel is what was flashed.
    if (kernel.empty() || flashed != kernel) return;
    // A kernel can pass its own CRC although the package fails, for instance when another part of
    // the package is bad. The flag is set only for a bad kernel CRC, while the warning text is set
    // in both cases.
    a.kernel_failed_crc = !crc_ok;
    a.kernel_warning = std::string("the device now holds ") +
                       (crc_ok ? "the kernel of a package that fails verification" : "a kernel that failed its CRC");
}

// One recorded call as the report lists it; "" for calls it leaves out.
std::string action_line(const Event &e) {
    if (e.kind == "system" && !e.fields.empty()) {
        std::string line = "$ " + e.fields[0];
        // The second field is a wait status with the exit code above its low eight bits, so a
        // recorded 256 is listed as exit status 1. A status of "0" adds nothing to the line.
        if (e.fields.size() > 1 && e.fields[1] != "0")
            line += "   [exit status " + std::to_string(std::atoi(e.fields[1].c_str()) >> 8) +
                    (e.fields.size() > 2 ? ", " + e.fields[2] : "") + "]";
        return line;
    }
    if (e.kind == "mount" && e.fields.size() >= 6)
        return "mount " + e.fields[0] + " on " + e.fields[1] + " as " + e.fields[2] + ", flags " + e.fields[3] + ": " +
               (e.fields[5] == "0" ? "mounted" : "failed (" + (e.fields.size() > 6 ? e.fields[6] : "") + ")");
    if ((e.kind == "umount" || e.kind == "umount2") && !e.fields.empty()) return e.kind + " " + e.fields[0];
    if (e.kind == "sleep" && !e.fields.empty()) return "sleep " + e.fields[0] + " s";
    if (e.kind == "usleep" && !e.fields.empty()) return "usleep " + e.fields[0] + " us";
    if (e.kind == "sync") return "sync";
    if (e.kind == "display" && !e.fields.empty()) return "display request " + e.fields[0];
    if (e.kind == "reboot") return "reboot";
    return "";
}

// The index i serves the device's partitions and both views, so the three lists must hold the same
// partitions in the same order.
PartitionState partition_state(const ReportInput &in, const RecoveryAnalysis &a, const std::string &pkg, size_t i) {
    const Partition &p = in.dev->partitions[i];
    PartitionState s;
    s.changed = in.after.partitions[i].content != in.before.partitions[i].content;
    s.file_size = in.after.partitions[i].file_size;
    if (p.name == "uImage" && a.package_read) {
        if (a.kernel.size > p.size) {
            s.kernel = PartitionState::Kernel::larger_than_partition;
        } else {
            const std::string want = read_range(pkg, a.kernel.offset, a.kernel.size);
            // As the boot loader reads it: over the good blocks.
            const std::string have = read_good_blocks(p, a.kernel.size);
            // The length check matters when the package is cut short: a short read must not count
            // as equal merely because the partition gave the same short data.
            s.kernel = want.size() == a.kernel.size && have == want ? PartitionState::Kernel::equal
                                                                    : PartitionState::Kernel::differs;
        }
    }
    if (p.name == "snapshot") {
        const std::string head = read_range(p.dev_path, 0, MiB);
        s.snapshot = true;
        // A read shorter than 1 MiB is reported as not zero, even if the bytes it did return are
        // all zero.
        s.snapshot_zero = head.size() == MiB && head.find_first_not_of('\0') == std::string::npos;
    }
    return s;
}

}  // namespace

RecoveryAnalysis analyse_recovery(const ReportInput &in) {
    const Device &dev = *in.dev;
    RecoveryAnalysis a;

    fw_meta_header hdr{};
    fw_image_entry images[FW_MAX_IMAGES] = {};
    uint32_t num = FW_MAX_IMAGES;
    const std::string pkg = in.package.find('/') == std::string::npos ? "./" + in.package : in.package;
    // num goes in as the capacity of the array and comes back as the image count. Requiring 1 to
    // FW_MAX_IMAGES makes images[0] valid before it is copied as the kernel; otherwise the kernel
    // entry stays zeroed and no partition is compared with it.
    a.package_read = fw_get_info(pkg.c_str(), &hdr, images, &num) == 0 && num >= 1 && num <= FW_MAX_IMAGES;
    if (a.package_read) {
        a.image_count = num;
        a.kernel = images[0];
    }

    const std::string failure = verification_failure(in.card_copy);
    if (!failure.empty()) {
        a.verify_failure = device_view(dev, failure);
        judge_held_kernel(in, a);
    }

    const Event *reboot = find_event(in.events, "reboot");
    a.rebooted = reboot != nullptr;
    a.reboot_us = reboot ? reboot->time_us : 0;
    // The run ends at the time of its last recorded event, or at 0 when nothing was recorded.
    a.end_us = in.events.empty() ? 0 : in.events.back().time_us;
    std::vector<std::string> actions;
    for (const Event &e : in.events) {
        const std::string line = action_line(e);
        if (!line.empty()) actions.push_back(device_view(dev, line));
    }
    // Folding comes after the root has been taken off and the unlisted events dropped, so two
    // equal lines count as back to back even if an unlisted event lay between them.
    a.actions = fold_repeats(actions);

    const std::string log = read_range(dev.path("/upgrade.txt"), 0, 4 * MiB);
    // An empty log file counts as absent, just as a missing one does.
    a.log_present = !log.empty();
    std::istringstream log_lines(log);
    // Each line adds at most 1 however often the marker occurs in it, since the comparison yields
    // true or false.
    for (std::string line; std::getline(log_lines, line);) a.logged_commands += line.find(" : $ ") != std::string::npos;

    for (size_t i = 0; i < dev.partitions.size(); ++i) a.partitions.push_back(partition_state(in, a, pkg, i));

    TablesInput tables;
    tables.dev = &dev;
    tables.before = &in.before;
    tables.after = &in.after;
    a.tables = tables_report(tables);

    const Event *display = find_event(in.events, "display");
    // The third field holds the record as hex, so its byte length is half the digit count. With
    // fewer fields the request is treated as not made.
    if (display && display->fields.size() > 2) {
        const std::string &hex = display->fields[2];
        a.display.made = true;
        a.display.request = display->fields[0];
        a.display.bytes = hex.size() / 2;
        // Words past the end read as 0, so a record shorter than ten words fails on the last test,
        // which wants 480 in word 9. Words 4 and 5 must be equal and not zero; words 6 and 8 are
        // not looked at.
        a.display.sound = le32(hex, 0) == 2880 && le32(hex, 1) == 1 && le32(hex, 2) == 1 && le32(hex, 3) == 0 &&
                          le32(hex, 4) != 0 && le32(hex, 4) == le32(hex, 5) && le32(hex, 7) == 720 &&
                          le32(hex, 9) == 480;
    }
    return a;
}

}  // namespace fwsim
