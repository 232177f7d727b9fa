/*
 * Turns a finished simulator run into a verdict and a report, as text or as JSON. judge derives
 * the Verdict from the recorded events, the program's output and the picture found in memory;
 * compose_report and recovery_report_json then render that Verdict together with the device views
 * taken before and after the run. The text report also reads the package, the card's copy, the log
 * and the partitions again while it is composed, so the device's files must still exist at that
 * point. Both reports pass paths through device_view, so that most texts name the device's own
 * paths and not those of the host.
 */
#include "sim/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/inert_os.h"
#include "os/unique_fd.h"
#include "tools/json.h"
#include "tools/quiet_verify.h"
#include "sim/pictures.h"

namespace fwsim {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// The newline ending the last line adds no empty line after it, and empty text gives no lines at
// all; empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

bool starts_with(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Only exact multiples are shortened: 4194304 gives "4 MiB", but 1048577 gives "1048577 bytes", so
// an odd size is never rounded away.
std::string size_text(uint64_t bytes) {
    char buf[32];
    if (bytes % MiB == 0)
        std::snprintf(buf, sizeof buf, "%llu MiB", static_cast<unsigned long long>(bytes / MiB));
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

// Whole seconds print without a decimal: 2000000 gives "2 s" and 2500000 gives "2.5 s".
std::string seconds_text(uint64_t us) {
    char buf[32];
    if (us % 1000000 == 0)
        std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(us / 1000000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(us) / 1e6);
    return buf;
}

// Reads the little-endian word with index word from a hex dump of two digits per byte. Word 7
// covers bytes 28 to 31, which are digits 56 to 63. A dump that ends before the word is complete
// gives 0, the same as a stored zero.
uint32_t le32(const std::string &hex, size_t word) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        size_t at = (word * 4 + size_t(i)) * 2;
        if (at + 2 > hex.size()) return 0;
        v = (v << 8) | uint32_t(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16));
    }
    return v;
}

// Gives the first event of that kind, or null. The pointer leads into the caller's vector, so it
// holds only while that vector is unchanged; judge also compares it by address.
const Event *find_event(const std::vector<Event> &events, const char *kind) {
    for (const Event &e : events)
        if (e.kind == kind) return &e;
    return nullptr;
}

// The program's messages that say why a run failed, as it prints them.
const char *const kFailureMessages[] = {
    "argc(",        "argv[1] strlen", "filepath is NULL!", "card device detection fails.", "card mount fails.",
    "There is NO F/W file.", "fw_get_info(", "fw_flash_upgrader(",
};

}  // namespace

// Removes each occurrence of the root, so with root "/tmp/x" the text "/tmp/x/dev/mtd0" becomes
// "/dev/mtd0". The search resumes where the text was cut, which also catches two roots in a row.
// The root must not be empty: an empty string is found at every position and the loop would not
// end.
std::string device_view(const Device &dev, std::string text) {
    for (size_t at = text.find(dev.root); at != std::string::npos; at = text.find(dev.root, at))
        text.erase(at, dev.root.size());
    return text;
}

std::string table_lines(const std::vector<TableField> &fields) {
    std::string out;
    for (const TableField &f : fields) {
        char head[64];
        // The name is padded to 28 columns so the values line up; snprintf cuts a name that would
        // overrun the buffer.
        std::snprintf(head, sizeof head, "  %-28s ", f.name.c_str());
        out += head + f.before + (f.changed() ? " -> " + f.after : std::string("   (unchanged)")) + "\n";
    }
    return out;
}

// The table becomes an array, not an object keyed by name, so the fields keep their order.
void json_table(JsonWriter &json, const char *key, const std::vector<TableField> &fields) {
    json.begin_array(key);
    for (const TableField &f : fields)
        json.begin_object()
            .string("name", f.name)
            .string("before", f.before)
            .string("after", f.after)
            .boolean("changed", f.changed())
            .end_object();
    json.end_array();
}

// Leaves the object open so that a caller can add members of its own; each call must be followed
// by end_object, as recovery_report_json does.
void json_partition(JsonWriter &json, const Device &dev, const Partition &p, bool changed) {
    json.begin_object()
        .string("name", p.name)
        .string("kind", p.kind)
        .string("device", device_view(dev, p.dev_path))
        .number("size", static_cast<long long>(p.size))
        .boolean("changed", changed);
}

std::string loader_page(const DeviceView &v) {
    // Page 63 is the last of the first 64 pages, bytes 129024 to 131071. A shorter capture gives
    // "", and the callers hand that on to loader_table_fields.
    return v.mtd0_head.size() >= 64 * kNandPage ? v.mtd0_head.substr(63 * kNandPage, kNandPage) : "";
}

std::string ipl_pages_state(const DeviceView &before, const DeviceView &after, const std::string &ipl_image) {
    const size_t ipl_bytes = 63 * kNandPage;
    const std::string b = before.mtd0_head.substr(0, ipl_bytes), a = after.mtd0_head.substr(0, ipl_bytes);
    // Tested before the comparison, since two captures that are both short could be equal and
    // would then pass for unchanged. A short capture from before the run is not reported
    // separately: it just differs.
    if (a.size() < ipl_bytes) return "unreadable";
    if (a == b) return "unchanged";
    // An image of 100000 bytes matches only if exactly 29024 bytes of 0xFF follow it, up to the
    // end of page 62. An empty ipl_image means that the caller has none to compare, and the answer
    // stays a plain "changed". The size test also keeps the padding length from wrapping around.
    if (!ipl_image.empty() && ipl_image.size() <= ipl_bytes &&
        a == ipl_image + std::string(ipl_bytes - ipl_image.size(), '\xFF'))
        return "changed: the package's ipl.bin padded with 0xFF";
    return "changed";
}

std::string loader_table_section(const DeviceView &before, const DeviceView &after, const std::string &ipl_image) {
    std::string out = "loader table /dev/mtd0, page 63 (before -> after):\n";
    const std::vector<TableField> fields = loader_table_fields(loader_page(before), loader_page(after));
    out += fields.empty() ? "  unreadable\n" : table_lines(fields);
    out += "IPL         pages 0-62 of /dev/mtd0: " + ipl_pages_state(before, after, ipl_image) + "\n";
    return out;
}

// Works greedily from the front: at each position it picks the repeat that covers the most lines,
// writes one line for it and jumps past it. A, B, A, B, A, B becomes "A / B   (x3)".
std::vector<std::string> fold_repeats(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < lines.size()) {
        // A line, or a pair of lines, that repeats back to back is shown once.
        size_t best_period = 1, best_count = 1;
        for (size_t period = 1; period <= 2 && i + period <= lines.size(); ++period) {
            size_t count = 1;
            // Each further copy is compared with the first one; the bound makes sure that a whole
            // copy is left before it is read.
            while (i + (count + 1) * period <= lines.size() &&
                   std::equal(lines.begin() + long(i), lines.begin() + long(i + period),
                              lines.begin() + long(i + count * period)))
                ++count;
            // Compares lines covered, not repeat counts. On a tie the single line wins because it
            // is tried first: A four times is 4 x 1 against 2 x 2, so it shows as "A   (x4)" and
            // not as "A / A   (x2)".
            if (count > 1 && count * period > best_count * best_period) {
                best_period = period;
                best_count = count;
            }
        }
        std::string line = lines[i];
        if (best_period == 2) line += " / " + lines[i + 1];
        if (best_count > 1) line += "   (x" + std::to_string(best_count) + ")";
        out.push_back(line);
        // Both factors are at least 1, so the loop moves on even when nothing repeats.
        i += best_period * best_count;
    }
    return out;
}

// Returns 0 for memory that is empty or all zero, the display type when the memory starts with one
// of the picture files, and -1 when something else was drawn. judge treats 0 and -1 alike.
int identify_picture(const Device &dev, const std::string &memory) {
    if (memory.find_first_not_of('\0') == std::string::npos) return 0;
    size_t count = 0;
    const PictureFile *pics = picture_files(&count);
    for (size_t i = 0; i < count; ++i) {
        std::string file = read_range(dev.path(pics[i].path), 0, kPictureBytes);
        // A file that is missing reads as empty and has to be skipped, since an empty string would
        // match the start of any memory. Only the file's own length is compared, so what follows
        // it in memory does not matter.
        if (!file.empty() && memory.compare(0, file.size(), file) == 0) return pics[i].type;
    }
    return -1;
}

// The tests run in a fixed order and the first that applies decides: a "stopped" event, then no
// reboot, then no sleep before the reboot, then the length of the last sleep. The message found in
// the output survives only for refused and failure; stopped and crashed replace it, and success
// clears it.
Verdict judge(const Device &dev, const std::vector<Event> &events, const std::string &program_stdout,
              int picture_type, const std::string &exit_note) {
    (void)dev;
    Verdict v;
    // Only a recognised picture is kept, so the -1 of an unknown picture becomes 0 and the reports
    // can test for greater than 0.
    v.picture_type = picture_type > 0 ? picture_type : 0;
    const Event *reboot = find_event(events, "reboot");
    const Event *stopped = find_event(events, "stopped");
    std::vector<std::string> out = lines_of(program_stdout);
    // The first matching line wins, so the message is the earliest one the program printed and not
    // a later consequence of it.
    for (const std::string &line : out) {
        for (const char *m : kFailureMessages)
            if (starts_with(line, m)) {
                v.message = line;
                break;
            }
        if (!v.message.empty()) break;
    }
    if (stopped) {
        v.kind = Verdict::stopped;
        v.message = stopped->fields.empty() ? "" : stopped->fields[0];
        return v;
    }
    if (!reboot) {
        v.kind = Verdict::crashed;
        v.message = exit_note;
        return v;
    }
    // The Os sees how the run ended: the recovery always sleeps before it
    // tests the pin; a failure pauses 2 seconds before the reboot, a
    // success reboots right after the second pin wait.
    const Event *last_sleep = nullptr;
    bool display = false;
    // Events after the reboot must not count: a later sleep would replace the one that tells
    // failure from success.
    for (const Event &e : events) {
        if (&e == reboot) break;
        if (e.kind == "sleep") last_sleep = &e;
        if (e.kind == "display") display = true;
    }
    // Without any sleep the recovery never began, so no result code is set.
    if (!last_sleep) {
        v.kind = Verdict::refused;
        return v;
    }
    bool paused = !last_sleep->fields.empty() && last_sleep->fields[0] == "2";
    if (!paused) {
        v.kind = Verdict::success;
        v.code_known = true;
        v.code = 0;
        v.message.clear();
        return v;
    }
    v.kind = Verdict::failure;
    // Both conditions are needed, since a picture in memory without a display request was not put
    // up. Type 3 on the display gives code -3.
    if (display && picture_type > 0) {
        v.code_known = true;
        v.code = -picture_type;
        return v;
    }
    // No picture reached the display (type 1 has none, or its file was
    // missing): the display type the program printed last tells.
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        int type = 0;
        // A blank in a sscanf pattern matches any amount of white space, even none, so starts_with
        // is added to demand the exact spelling. "Display Type : 1" gives code -1.
        if (std::sscanf(it->c_str(), "Display Type : %d", &type) == 1 && starts_with(*it, "Display Type : ")) {
            v.code_known = true;
            v.code = -type;
            break;
        }
    }
    return v;
}

namespace {

// The module's verification of the card's copy in progress mode, CRCs and
// all, as the upgrader would run it before an upgrade; the recovery itself
// takes no CRC. "" when it passes, else its failure message.
std::string verification_failure(const std::string &card_copy) {
    const fwtool::Verification v = fwtool::verify_quietly(card_copy.c_str(), nullptr, 1, false);
    if (v.result == 0) return "";
    // The fixed word stands in when there is no message, because the caller takes an empty result
    // for a pass.
    return v.messages.empty() ? "failed" : v.messages.front();
}

}  // namespace

// in.dev must not be null, and both views must hold one entry for each of the device's partitions,
// in the same order, because they are indexed together below.
std::string compose_report(const ReportInput &in) {
    const Device &dev = *in.dev;
    const Verdict &v = in.verdict;
    std::ostringstream r;
    r << "\n==================== fwsim report ====================\n";
    r << "device      " << (dev.nand() ? "raw NAND" : "eMMC") << " layout under " << dev.root
      << (in.root_kept ? " (kept)" : " (removed afterwards)") << "; paths below are the device's\n";
    r << "argument    " << in.argument << "\n";

    // The package as the readers see it.
    fw_meta_header hdr;
    fw_image_entry images[FW_MAX_IMAGES];
    std::memset(&hdr, 0, sizeof hdr);
    std::memset(images, 0, sizeof images);
    // Goes in as the capacity of images and is checked as the number of entries afterwards.
    uint32_t num = FW_MAX_IMAGES;
    // A bare file name is read as "./name", while the report keeps printing the name as it was
    // given.
    std::string pkg = in.package.find('/') == std::string::npos ? "./" + in.package : in.package;
    // The count is checked as well as the result, because image 0 is used below whenever pkg_ok
    // holds.
    bool pkg_ok = fw_get_info(pkg.c_str(), &hdr, images, &num) == 0 && num >= 1 && num <= FW_MAX_IMAGES;
    if (pkg_ok) {
        r << "package     " << in.package << ": " << num << " image" << (num == 1 ? "" : "s")
          << "; image 0 (kernel) " << images[0].size << " bytes at offset " << images[0].offset << "\n";
    } else {
        r << "package     " << in.package << ": header or directory unreadable\n";
    }

    // Whether the package would pass the upgrader's verification, and what
    // that means for a kernel the recovery flashed without a CRC.
    {
        const std::string failure = verification_failure(in.card_copy);
        r << "verify      ";
        if (failure.empty()) {
            r << "the card's copy passes verification in progress mode (CRCs checked)\n";
        } else {
            r << "the card's copy FAILS verification in progress mode: " << device_view(dev, failure) << "\n";
            fw_meta_header ch;
            fw_image_entry card_dir[FW_MAX_IMAGES];
            uint32_t n = FW_MAX_IMAGES;
            const Partition *kernel_part = dev.find("uImage");
            // The directory is read again from the card's copy, since the one read above belongs
            // to in.package and the two files may differ. The size must fit the partition,
            // otherwise the comparison could not cover the whole kernel.
            if (fw_get_info(in.card_copy.c_str(), &ch, card_dir, &n) == 0 && n >= 1 && n <= FW_MAX_IMAGES &&
                kernel_part != nullptr && card_dir[0].size <= kernel_part->size) {
                const std::string kernel = read_range(in.card_copy, card_dir[0].offset, card_dir[0].size);
                const std::string flashed = read_range(kernel_part->dev_path, 0, card_dir[0].size);
                // The length comes first: read_range returns less than asked when the file ends
                // early, and a cut kernel cannot count as intact.
                const bool crc_ok = kernel.size() == card_dir[0].size &&
                                    fw_crc32(0xFFFFFFFFu, kernel.data(), static_cast<int>(kernel.size())) ==
                                        card_dir[0].crc32;
                // The empty case is excluded because two failed reads would be equal and the
                // report would then claim a flashed kernel.
                if (!kernel.empty() && flashed == kernel)
                    r << "            the device now holds "
                      << (crc_ok ? "the kernel of a package that fails verification\n"
                                 : "a kernel that failed its CRC\n");
            }
        }
    }

    // How it ended.
    r << "result      ";
    switch (v.kind) {
    case Verdict::success: r << "0: recovery succeeded\n"; break;
    case Verdict::failure:
        r << (v.code_known ? std::to_string(v.code) : std::string("unknown")) << ": recovery failed";
        if (!v.message.empty()) r << " (" << device_view(dev, v.message) << ")";
        r << "\n";
        break;
    case Verdict::refused:
        r << "argument refused before the recovery";
        if (!v.message.empty()) r << " (" << v.message << ")";
        r << "\n";
        break;
    case Verdict::stopped: r << "stopped: " << v.message << "\n"; break;
    case Verdict::crashed: r << "the program ended without a reboot (" << v.message << ")\n"; break;
    }
    const Event *reboot = find_event(in.events, "reboot");
    // Without a reboot the last event's time stands for the end of the run, or 0 when nothing was
    // recorded.
    uint64_t end_us = in.events.empty() ? 0 : in.events.back().time_us;
    r << "rebooted    ";
    if (reboot)
        r << "yes, \"reboot -f\" at virtual time " << seconds_text(reboot->time_us) << "\n";
    else
        r << "no (virtual time " << seconds_text(end_us) << ")\n";

    // What the program asked of the device, in order; repeats folded.
    r << "what the program did (in order):\n";
    std::vector<std::string> steps;
    for (const Event &e : in.events) {
        std::string line;
        if (e.kind == "system" && !e.fields.empty()) {
            line = "$ " + e.fields[0];
            // The field holds a wait status with the exit code in its second byte, so "256" is
            // shown as exit status 1. Commands that returned 0 get no remark.
            if (e.fields.size() > 1 && e.fields[1] != "0")
                line += "   [exit status " + std::to_string(std::atoi(e.fields[1].c_str()) >> 8) +
                        (e.fields.size() > 2 ? ", " + e.fields[2] : "") + "]";
        } else if (e.kind == "mount" && e.fields.size() >= 6) {
            // Field 5 is the result, with "0" for success, and field 6 is the error text, which
            // may be absent; hence the test for at least six fields.
            line = "mount " + e.fields[0] + " on " + e.fields[1] + " as " + e.fields[2] + ", flags " + e.fields[3] +
                   ": " + (e.fields[5] == "0" ? "mounted" : "failed (" + (e.fields.size() > 6 ? e.fields[6] : "") + ")");
        } else if ((e.kind == "umount" || e.kind == "umount2") && !e.fields.empty()) {
            line = e.kind + " " + e.fields[0];
        } else if (e.kind == "sleep" && !e.fields.empty()) {
            line = "sleep " + e.fields[0] + " s";
        } else if (e.kind == "usleep" && !e.fields.empty()) {
            line = "usleep " + e.fields[0] + " us";
        } else if (e.kind == "sync") {
            line = "sync";
        } else if (e.kind == "display" && !e.fields.empty()) {
            line = "display request " + e.fields[0];
        } else if (e.kind == "reboot") {
            line = "reboot";
        } else {
            // Events of other kinds, or with too few fields, add no step, so they do not break up
            // a run of repeated lines either.
            continue;
        }
        // The root is removed before folding, so the lines are compared just as they will be
        // printed.
        steps.push_back(device_view(dev, line));
    }
    for (const std::string &line : fold_repeats(steps)) r << "  " << line << "\n";

    // The upgrade log in RAM.
    {
        // At most 4 MiB are read, and commands beyond that are not counted. read_range gives ""
        // for a missing file and for an empty one, so both are reported as absent.
        std::string log = read_range(dev.path("/upgrade.txt"), 0, 4 * MiB);
        int logged = 0;
        for (const std::string &line : lines_of(log))
            if (line.find(" : $ ") != std::string::npos) ++logged;
        r << "upgrade log /upgrade.txt: " << (log.empty() ? std::string("absent") : std::to_string(logged) + " command" + (logged == 1 ? "" : "s") + " logged") << "\n";
    }

    // What the partitions hold.
    r << "partitions:\n";
    for (size_t i = 0; i < dev.partitions.size(); ++i) {
        const Partition &p = dev.partitions[i];
        const PartitionView &b = in.before.partitions[i], &a = in.after.partitions[i];
        char head[96];
        std::snprintf(head, sizeof head, "  %-11s %-4s %-7s ", p.name.c_str(), p.kind.c_str(), size_text(p.size).c_str());
        r << head << (a.content == b.content ? "unchanged" : "changed");
        // Checked apart from the content, because content_hash skips blocks of zeros: a file that
        // only grew by zeros has the same hash. A file that could not be examined has size 0 and
        // shows up here too.
        if (a.file_size != p.size) r << "; SIZE CHANGED to " << a.file_size << " bytes";
        // An image larger than its partition cannot be there in full, so it is reported without
        // reading either one.
        if (p.name == "uImage" && pkg_ok && images[0].size > p.size) {
            r << "; image 0 of the package (" << images[0].size << " bytes) is larger than the partition";
        } else if (p.name == "uImage" && pkg_ok) {
            std::string want = read_range(pkg, images[0].offset, images[0].size);
            std::string have = read_range(p.dev_path, 0, images[0].size);
            // The length test guards against a package that ends inside the image; a short read
            // must not pass for the whole image.
            if (want.size() == images[0].size && have == want)
                r << "; its first " << images[0].size << " bytes equal image 0 of the package";
            else
                r << "; its first " << images[0].size << " bytes differ from image 0 of the package";
        }
        if (p.name == "snapshot") {
            std::string head_mib = read_range(p.dev_path, 0, MiB);
            // The full MiB must have been read, or a missing or short file, with no nonzero byte
            // in it, would be reported as zero.
            bool zero = head_mib.size() == MiB && head_mib.find_first_not_of('\0') == std::string::npos;
            r << "; first MiB " << (zero ? "zero" : "not zero");
        }
        r << "\n";
    }

    // The boot image information block.
    auto boot_line = [&](const char *when, const BootBlockView &bb) {
        // present is tested before whole, and the two values are printed only for a complete
        // block.
        r << "  " << when;
        if (!bb.present)
            r << "absent\n";
        else if (!bb.whole)
            r << "shorter than 512 bytes\n";
        else
            r << "block_count of entry 1 (uImage) " << bb.block_count1 << ", upgrade_mode " << bb.upgrade_mode << "\n";
    };
    if (dev.nand()) {
        r << loader_table_section(in.before, in.after, "");
    } else {
    r << "boot block  /dev/mmcblk0boot0, sector 0:\n";
    boot_line("before: ", in.before.boot);
    boot_line("after:  ", in.after.boot);
    if (in.before.boot.whole && in.after.boot.whole) {
        int other = 0;
        // Bytes 324 to 327 and byte 448 are left out, so "other bytes" counts changes in the
        // remaining 507 bytes of the sector. Both blocks must be whole for this indexing to stay
        // in range.
        for (size_t k = 0; k < 512; ++k)
            if ((k < 324 || k > 327) && k != 448 && in.before.boot.bytes[k] != in.after.boot.bytes[k]) ++other;
        r << "  other bytes: " << (other ? std::to_string(other) + " changed" : std::string("unchanged")) << "\n";
    }
    }

    // The display.
    r << "picture     ";
    const Event *display = find_event(in.events, "display");
    if (v.picture_type > 0) {
        // The pointer is used without a test, so picture_type must be one that picture_files
        // lists; identify_picture returns no other positive value.
        const PictureFile *pf = picture_for_type(v.picture_type);
        r << "display type " << v.picture_type << ", " << pf->path << " (" << pf->label << ")";
    } else {
        r << "none shown";
    }
    if (display && display->fields.size() > 2) {
        const std::string &hex = display->fields[2];
        // A line of 2880 bytes is 720 pixels of 4 bytes. Words 4 and 5 must be equal and not zero;
        // words 6 and 8 are not checked. A record that is too short fails as well, since le32
        // gives 0 for a missing word and word 9 has to be 480.
        bool sound = le32(hex, 0) == 2880 && le32(hex, 1) == 1 && le32(hex, 2) == 1 && le32(hex, 3) == 0 &&
                     le32(hex, 4) != 0 && le32(hex, 4) == le32(hex, 5) && le32(hex, 7) == 720 && le32(hex, 9) == 480;
        r << "; request " << display->fields[0] << " with " << hex.size() / 2 << " bytes"
          << (sound ? " (line 2880, 720 x 480)" : " (NOT the expected record)");
    }
    r << "\n";
    if (!in.picture_png.empty()) r << "            picture memory saved as " << in.picture_png << "\n";
    r << "======================================================\n";
    return r.str();
}

std::string recovery_report_json(const ReportInput &in) {
    const Device &dev = *in.dev;
    const Verdict &v = in.verdict;
    // Indexed by v.kind, so the order of these names has to follow the values of the enumeration
    // in Verdict; a kind added there needs its name here.
    static const char *const kinds[] = {"success", "failure", "refused", "stopped", "crashed"};
    JsonWriter j;
    j.begin_object()
        .string("command", "recovery")
        .string("layout", layout_name(dev.layout))
        .string("root", dev.root)
        .boolean("root_kept", in.root_kept)
        .string("package", in.package)
        .string("argument", in.argument);
    j.begin_object("result").string("kind", kinds[v.kind]);
    // An unknown code is written as null, so it cannot be mistaken for the 0 of a success and the
    // key is there in both cases.
    if (v.code_known)
        j.number("code", v.code);
    else
        j.null("code");
    j.string("message", device_view(dev, v.message)).end_object();
    const Event *reboot = find_event(in.events, "reboot");
    j.boolean("rebooted", reboot != nullptr);
    j.begin_array("partitions");
    for (size_t i = 0; i < dev.partitions.size(); ++i) {
        json_partition(j, dev, dev.partitions[i], in.before.partitions[i].content != in.after.partitions[i].content);
        j.end_object();
    }
    j.end_array();
    if (dev.nand()) {
        json_table(j, "loader_table", loader_table_fields(loader_page(in.before), loader_page(in.after)));
        // No package image is passed, so the answer here is "unreadable", "unchanged" or
        // "changed", without the case of the padded ipl.bin.
        j.string("ipl_pages", ipl_pages_state(in.before, in.after, ""));
    } else {
        json_table(j, "boot_block", boot_block_fields(in.before.boot, in.after.boot));
    }
    j.number("picture_type", v.picture_type);
    // The key is left out when no picture was saved, unlike "code", which turns null.
    if (!in.picture_png.empty()) j.string("picture_png", in.picture_png);
    j.end_object();
    return j.text();
}

}  // namespace fwsim
