// SPDX-License-Identifier: MIT
#include "sim/run/boot_model.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "fwupgrade.h"
#include "sim/report/inspect.h"
#include "sim/run/boot_rules.h"
#include "sim/run/content_judge.h"
#include "sim/run/power_cut.h"
#include "sim/tools/mounts.h"
#include "sim/tools/nand_tools.h"
#include "sim/tools/ubi_tools.h"

namespace fwsim {

const char *const kBootOutcomes[kBootOutcomeCount] = {"old",         "new",           "mixed",  "stale snapshot",
                                                      "recoverable", "unrecoverable", "bricked"};
const char *const kBootOutcomeMeanings[kBootOutcomeCount] = {
    "it boots the old version: every part the package brings holds it",
    "it boots the new version: every part holds it, the snapshot is blank",
    "it boots, with parts of different versions",
    "it resumes an old hibernation snapshot over a system that changed",
    "it does not boot normally; a recovery from the card restores it",
    "the boot loader runs, but a recovery from the card cannot repair the damage",
    "nothing runs: no whole boot block, IPL, loader table or boot loader"};

const char *recovery_kernel_word(RecoveryKernel k) { return k == RecoveryKernel::separate ? "separate" : "shared"; }
bool parse_recovery_kernel(const std::string &word, RecoveryKernel &out) {
    if (word != "separate" && word != "shared") return false;
    return out = word == "shared" ? RecoveryKernel::shared : RecoveryKernel::separate, true;
}
const char *const kNotModelled = "not modelled";

namespace {

constexpr uint64_t kSnapshotWindow = 1024 * 1024;  // what a wipe of "snapshot" clears first
const char *const kKernel = "uImage";
const char *const kRootfs = "platform";
const char *const kSnapshot = "snapshot";

std::vector<std::string> words_of(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::vector<std::string> lines_of_file(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The partition each image name of /etc/parttab goes to, and its column 5
// (how the device stores it: None, GZIP or LZO).
struct Destination {
    std::string partition, compress;
};
Destination destination_of_image(const Device &dev, const std::string &image) {
    for (const std::string &line : lines_of_file(dev.path("/etc/parttab"))) {
        const std::vector<std::string> w = words_of(line);
        if (w.size() >= 6 && w[0][0] != '#' && w[3] == image) return {w[0], w[5]};
        if (w.size() >= 4 && w[0][0] != '#' && w[3] == image) return {w[0], "None"};
    }
    return {};
}
Destination destination_of_partition(const Device &dev, const std::string &partition) {
    for (const std::string &line : lines_of_file(dev.path("/etc/parttab"))) {
        const std::vector<std::string> w = words_of(line);
        if (w.size() >= 6 && w[0][0] != '#' && w[0] == partition) return {w[0], w[5]};
    }
    return {partition, "None"};
}

bool starts_with_root(const Device &dev, const std::string &path) {
    return path.compare(0, dev.root.size(), dev.root) == 0;
}

bool blank(const std::string &bytes) {
    return !bytes.empty() &&
           (bytes.find_first_not_of('\0') == std::string::npos || bytes.find_first_not_of('\xFF') == std::string::npos);
}

// Which version a part holds in place: its old bytes from its start, or
// the package's image from offset.
struct Held {
    bool old = false, fresh = false;
    std::string text() const { return old && fresh ? "old = new" : old ? "old" : fresh ? "new" : "torn"; }
};
Held held(const Partition &p, const Bytes &old, const Bytes *image, uint64_t offset) {
    Held h;
    h.old = holds_at(p, 0, old);
    // A UBI image is told by its blocks as the device's ubiformat leaves
    // them, so that a dump of a real device judges as the simulator does.
    h.fresh =
        image && (p.fs_type == FS_TYPE_UBIFS && offset == 0 ? holds_ubi_image(p, *image) : holds_at(p, offset, *image));
    return h;
}

// What the kernel's mount finds wrong with a filesystem partition ("":
// it mounts): ext4 by its superblock against the partition; UBI by what
// its attach reads, with a volume, and the volume's UBIFS superblock.
std::string mount_fault(const Partition &p) {
    if (p.fs_type == FS_TYPE_EXT4) return ext4_fault(p);
    if (p.fs_type != FS_TYPE_UBIFS) return "";
    NandFile nand;
    if (!open_nand("boot model", p.dev_path, O_RDONLY, nand)) return "cannot be read";
    nand.bad_blocks = p.bad_blocks;
    const UbiScan scan = ubi_scan(nand);
    if (!scan.ubi || !scan.volume) return "holds no UBI volume";
    return ubi_fault(p);
}

// ", unreadable in part" for a torn part whose partition holds a unit a
// torn write left as noise.
std::string unreadable_note(const Device &dev, const Partition &p, const Held &h) {
    if (h.old || h.fresh) return "";
    return holds_unreadable(unreadable_units(dev.root), p.dev_path, 0, p.size) ? ", unreadable in part" : "";
}

}  // namespace

bool is_data_partition(const BootRules &rules, const std::string &name) {
    for (size_t i = 0; i < rules.data_partition_count; ++i)
        if (name == rules.data_partitions[i]) return true;
    return false;
}

BootReference boot_reference(const Device &dev, const std::string &package, bool recovery, const std::string &kept) {
    BootReference ref;
    const BootRules &model = *dev.row().boot;
    ref.tables = model.tables(dev);

    // The package's images by partition.
    fw_meta_header header;
    fw_image_entry dir[FW_MAX_IMAGES];
    uint32_t count = FW_MAX_IMAGES;
    if (::access(package.c_str(), R_OK) == 0 && fw_get_info(package.c_str(), &header, dir, &count) == 0 &&
        count <= FW_MAX_IMAGES) {
        const std::vector<std::string> names = lines_of_file(dev.path("/etc/imagetab"));
        for (uint32_t i = 0; i < count; ++i) {
            const Destination to = recovery ? (i == 0 ? destination_of_partition(dev, kKernel) : Destination{})
                                   : i < names.size() ? destination_of_image(dev, names[i])
                                                      : Destination{};
            if (to.partition.empty() || !dir[i].size) continue;
            // A compressed partition receives what the device's decompressor
            // makes of the stored image: that is its new version. Another
            // one is read from the package where it lies.
            if (to.compress != "GZIP" && to.compress != "LZO") {
                ref.new_image[to.partition] = Bytes::in_file(package, dir[i].offset, dir[i].size);
                continue;
            }
            std::string image, error;
            if (!image_as_written(dev, read_range(package, dir[i].offset, dir[i].size), to.compress, image, error))
                ref.damaged[to.partition] = error;
            ref.new_image[to.partition] = image;
        }
    }
    if (ref.new_image.count(kKernel)) {
        ref.kernel = ref.new_image[kKernel];
        ref.uimage_kernel = is_uimage(ref.kernel.read(0, 4));
    }

    // The old bytes each check compares: what the tables recorded for the
    // boot loader and the kernel, the image's length for the others.
    if (model.capture_regions != nullptr) model.capture_regions(dev, kept, ref);
    const Recorded before = model.before(ref);
    for (const Partition &p : dev.partitions) {
        uint64_t window = 0;
        if (p.name == model.boot_loader)
            window = before.boot_loader;
        else if (p.name == kKernel)
            window = model.old_kernel(before.kernel);
        else if (p.name == kSnapshot)
            window = std::min<uint64_t>(p.size, kSnapshotWindow);
        else if (model.rom_partition && p.name == model.rom_partition)
            continue;  // judged with the ROM's tables
        else if (is_data_partition(model, p.name))
            window = p.size;
        else if (ref.new_image.count(p.name))
            window = ref.new_image[p.name].size();
        if (window && !kept.empty() && p.bad_blocks.empty() && starts_with_root(dev, p.dev_path))
            ref.old_bytes[p.name] = Bytes::in_file(kept + p.dev_path.substr(dev.root.size()), 0, window);
        else if (window)
            ref.old_bytes[p.name] = read_good_blocks(p, static_cast<size_t>(window));
    }
    return ref;
}

BootJudgement judge_boot(const Device &dev, const BootReference &ref, RecoveryKernel recovery) {
    BootJudgement out;
    const BootRules &model = *dev.row().boot;
    if (model.unmodelled != nullptr) {
        if (std::string why = model.unmodelled(dev); !why.empty()) {
            out.outcome = kNotModelled;
            out.why.push_back(why);
            return out;
        }
    }
    const Recorded before = model.before(ref);
    Recorded now;
    const bool rom = model.rom(dev, ref, now, out);
    // The package's image for a partition; none where it does not
    // decompress (what part of it reached the partition is no version).
    auto image_of = [&](const std::string &name) -> const Bytes * {
        auto i = ref.new_image.find(name);
        return i == ref.new_image.end() || ref.damaged.count(name) ? nullptr : &i->second;
    };
    static const Bytes none;
    auto old_of = [&](const std::string &name) -> const Bytes & {
        auto i = ref.old_bytes.find(name);
        return i == ref.old_bytes.end() ? none : i->second;
    };
    std::vector<std::string> versions_old, versions_new, unrepairable;

    // A part with a length recorded in a table: whole and covered, and
    // what its loader checks of the bytes it loads sound (content: the
    // fault it finds, "" for none).
    auto loaded = [&](const Partition &p, uint64_t offset, uint64_t old_length, uint64_t recorded, bool &ok,
                      const std::string &content = "") {
        const Bytes *image = image_of(p.name);
        const Held h = held(p, old_of(p.name), image, offset);
        const bool old_fits = h.old && old_length <= recorded;
        const bool new_fits = h.fresh && offset + image->size() <= recorded;
        ok = (old_fits || new_fits) && content.empty();
        std::string text = h.text() + unreadable_note(dev, p, h);
        if (rom && (h.old || h.fresh) && !(old_fits || new_fits))
            text += ", longer than the " + std::to_string(recorded) + " bytes recorded";
        else if (rom && !content.empty())
            text += ", " + content;
        out.parts.push_back({p.name, text});
        if (ok && image && !(h.old && h.fresh)) (new_fits ? versions_new : versions_old).push_back(p.name);
        return text;
    };

    bool loader_ok = false, kernel_ok = false;
    std::string loader_text, kernel_text;
    if (const Partition *p = dev.find(model.boot_loader))
        loader_text = loaded(*p, model.boot_loader_offset, before.boot_loader, now.boot_loader, loader_ok);
    // The boot loader checks the kernel's uImage header and data CRC over
    // what it loads. Judged so where the package's own kernel is a uImage;
    // a package with another kernel keeps the judgement by bytes in place
    // alone (a test package of noise is "new" when it is in place).
    if (const Partition *p = dev.find(kKernel)) {
        const std::string fault = rom && ref.uimage_kernel
                                      ? kernel_fault(now.kernel, now.kernel,
                                                     [&](uint64_t at, size_t n) { return read_good_range(*p, at, n); })
                                      : "";
        kernel_text = loaded(*p, 0, model.old_kernel(before.kernel), now.kernel, kernel_ok, fault);
    }
    // A part the ROM stage judged (the IPL) counts among the versions.
    for (const PartState &s : out.parts)
        if (model.rom_partition && s.part == model.rom_label && image_of(model.rom_partition) &&
            (s.holds == "old" || s.holds == "new"))
            (s.holds == "new" ? versions_new : versions_old).push_back(model.rom_label);

    for (const auto &entry : ref.new_image) {
        const Partition *p = dev.find(entry.first);
        if (p == nullptr || p->name == model.boot_loader || p->name == kKernel ||
            (model.rom_partition && p->name == model.rom_partition))
            continue;
        const Held h = held(*p, old_of(p->name), image_of(p->name), 0);
        if (is_data_partition(model, p->name)) {
            out.parts.push_back({p->name, h.old ? "old" : "changed"});
            continue;
        }
        const std::string mount = mount_fault(*p);
        const bool mountable = mount.empty();
        std::string text = h.text() + unreadable_note(dev, *p, h);
        if (!mountable) text += ", does not mount: " + mount;
        out.parts.push_back({p->name, text});
        if (!mountable || !(h.old || h.fresh))
            unrepairable.push_back(p->name + (p->name == kRootfs ? " (the root filesystem)" : "") + " " + text);
        else if (!(h.old && h.fresh))
            (h.fresh ? versions_new : versions_old).push_back(p->name);
    }
    bool old_snapshot = false;
    if (const Partition *p = dev.find(kSnapshot)) {
        const std::string head = read_range(p->dev_path, 0, 512);
        const Bytes &old = old_of(kSnapshot);
        const bool is_blank = blank(head);
        old_snapshot = !is_blank && !blank(old.read(0, 512));
        out.parts.push_back({kSnapshot, is_blank ? "blank" : held(*p, old, nullptr, 0).old ? "old" : "torn"});
    }

    if (!rom) return out.outcome = "bricked", out;
    if (!loader_ok) {
        out.why.push_back("the boot loader (" + std::string(model.boot_loader) + ") is not whole: " + loader_text);
        return out.outcome = "bricked", out;
    }
    if (!unrepairable.empty()) {
        for (const std::string &u : unrepairable)
            out.why.push_back(u + ": the recovery rewrites only the kernel" + model.recovery_also_rewrites);
        return out.outcome = "unrecoverable", out;
    }
    if (!kernel_ok) {
        out.why.push_back("the kernel is not whole: " + kernel_text);
        const uint64_t room = model.kernel_room(dev.find(kKernel), now);
        // The recovery refuses a card's kernel that is not a sound uImage.
        const std::string card_fault =
            ref.uimage_kernel
                ? kernel_fault(ref.kernel.size(), 0, [&](uint64_t at, size_t n) { return ref.kernel.read(at, n); })
                : "";
        if (!card_fault.empty()) {
            out.why.push_back("the recovery refuses the card's kernel: " + card_fault);
            return out.outcome = "unrecoverable", out;
        }
        if (recovery == RecoveryKernel::shared) {
            // The recovery boots this same partition: nothing can start it.
            out.assumes = "recovery kernel shared";
            out.why.push_back(
                "the recovery boots the same uImage partition (recovery kernel shared): nothing can "
                "start it");
            return out.outcome = "bricked", out;
        }
        if (!ref.kernel.empty() && ref.kernel.size() <= room) {
            out.assumes = "recovery kernel separate";
            out.why.push_back(std::string("a recovery from the card rewrites it") + model.recovery_also_rewrites +
                              " (recovery kernel separate: it lives outside what an upgrade writes)");
            return out.outcome = "recoverable", out;
        }
        out.why.push_back(model.kernel_too_long(room));
        return out.outcome = "unrecoverable", out;
    }
    auto list = [](const std::vector<std::string> &names) {
        std::string s;
        for (const std::string &n : names) s += (s.empty() ? "" : ", ") + n;
        return s;
    };
    if (!versions_new.empty() && old_snapshot) {
        out.why.push_back("an old hibernation snapshot resumed over a new " + list(versions_new));
        if (!versions_old.empty()) out.why.push_back("old: " + list(versions_old));
        return out.outcome = "stale snapshot", out;
    }
    if (!versions_new.empty() && !versions_old.empty()) {
        out.why.push_back("new: " + list(versions_new));
        out.why.push_back("old: " + list(versions_old));
        return out.outcome = "mixed", out;
    }
    out.outcome = versions_new.empty() ? "old" : "new";
    out.why.push_back(versions_new.empty() ? "every part holds its old version"
                                           : "every part the package brings holds its new version");
    return out;
}

}  // namespace fwsim
