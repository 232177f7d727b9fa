// SPDX-License-Identifier: MIT
#include "sim/report/report.h"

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
#include "sim/devices/pictures.h"
#include "sim/report/power_cut_report.h"
#include "sim/report/recovery_analysis.h"
#include "sim/report/text.h"
#include "tools/json.h"

namespace fwsim {
namespace {

// Decides how a simulated run ended and renders the result as text and as JSON. judge works from
// the recorded events first and falls back on the program's output for what the events do not
// show; its Verdict then reaches both renderers inside ReportInput. compose_report and
// recovery_report_json take the finished analysis and power report as well, so both describe the
// same findings. The small helpers format sizes, times, table fields and bad blocks, fold repeated
// lines, and take the root off device paths. identify_picture is the one function here that reads
// device files itself, and judge expects its kind of answer as picture_type.
constexpr uint64_t MiB = 1024 * 1024;

// Only an exact multiple is shown in MiB, so no size is ever rounded: 8388608 becomes "8 MiB",
// while 1572864 stays "1572864 bytes".
std::string size_text(uint64_t bytes) {
    char buf[32];
    if (bytes % MiB == 0)
        std::snprintf(buf, sizeof buf, "%llu MiB", static_cast<unsigned long long>(bytes / MiB));
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

// Whole seconds print without a decimal and the rest are rounded to one: 2000000 gives "2 s" and
// 2500000 gives "2.5 s".
std::string seconds_text(uint64_t us) {
    char buf[32];
    if (us % 1000000 == 0)
        std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(us / 1000000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(us) / 1e6);
    return buf;
}

// The program's messages that say why a run failed, as it prints them.
const char *const kFailureMessages[] = {
    "argc(",
    "argv[1] strlen",
    "filepath is NULL!",
    "card device detection fails.",
    "card mount fails.",
    "There is NO F/W file.",
    "fw_get_info(",
    "fw_flash_upgrader(",
    "fw_check_signature(",
};

// The module's cause of a signature refusal, which it prints on stderr
// before the recovery's own line on stdout: the last such line.
constexpr char kSignatureCause[] = "fw_check_signature(): ";

// Carriage returns go too, so a line that ended in CR LF does not carry the CR into the report.
std::string without_trailing_space(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

std::string device_view(const Device &dev, std::string text) {
    // The search resumes at the place of the removal, so each occurrence of the root in the text
    // is taken out, not just the first.
    for (size_t at = text.find(dev.root); at != std::string::npos; at = text.find(dev.root, at))
        text.erase(at, dev.root.size());
    return text;
}

std::string table_lines(const std::vector<TableField> &fields) {
    // The values with their units, the "before" ones in a column as wide
    // as the widest that is not a long run of bytes, so the arrows and
    // "(unchanged)" line up.
    auto with_unit = [](const std::string &value, const char *unit) { return *unit ? value + " " + unit : value; };
    // Units count towards the width: with "3 s" and "10 s" as the old values the column is 4 wide
    // and "3 s" gets one space. A value longer than 36 characters is left out of the measure and
    // simply runs past the column, so one long byte string does not push all the arrows to the
    // right.
    size_t width = 0;
    constexpr size_t kWidest = 36;
    for (const TableField &f : fields)
        if (with_unit(f.before, f.unit).size() <= kWidest) width = std::max(width, with_unit(f.before, f.unit).size());
    std::string out;
    for (const TableField &f : fields) {
        char head[64];
        std::snprintf(head, sizeof head, "  %-28s ", f.name.c_str());
        std::string before = with_unit(f.before, f.unit);
        if (before.size() < width) before.resize(width, ' ');
        // " -> " and the blanks before "(unchanged)" are both four characters, which keeps new
        // values and the unchanged mark in one column.
        out +=
            head + before + (f.changed() ? " -> " + with_unit(f.after, f.unit) : std::string("    (unchanged)")) + "\n";
    }
    return out;
}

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

// The object is left open on return. A caller that adds nothing must still end it, or whatever is
// written next lands inside this partition.
void json_partition(JsonWriter &json, const Device &dev, const Partition &p, bool changed) {
    json.begin_object()
        .string("name", p.name)
        .string("kind", p.kind)
        .string("device", device_view(dev, p.dev_path))
        .number("size", static_cast<long long>(p.size))
        .boolean("changed", changed);
    json.begin_array("bad_blocks");
    // Array elements have no key, hence the null name.
    for (uint64_t b : p.bad_blocks) json.number(nullptr, static_cast<long long>(b));
    json.end_array();
}

std::string bad_blocks_text(const Partition &p) {
    std::string out;
    // The empty result so far marks the first block, which brings the "; bad blocks " lead; later
    // ones bring a comma.
    for (uint64_t b : p.bad_blocks) out += (out.empty() ? "; bad blocks " : ", ") + std::to_string(b);
    return out;
}

// Walks the lines once from the front, taking at each position the repeat that covers the most
// lines. A A A B becomes "A   (x3)" and "B"; A B A B becomes "A / B   (x2)". Choices are not
// revisited: in A A B A B the leading pair of A is folded first, and B, A, B then stay separate.
// Repeats of three or more different lines are not folded.
std::vector<std::string> fold_repeats(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < lines.size()) {
        // A line, or a pair of lines, that repeats back to back is shown once.
        size_t best_period = 1, best_count = 1;
        for (size_t period = 1; period <= 2 && i + period <= lines.size(); ++period) {
            size_t count = 1;
            // count is the number of copies known so far, and the bound makes sure a whole further
            // copy fits before it is compared.
            while (i + (count + 1) * period <= lines.size() &&
                   std::equal(lines.begin() + long(i), lines.begin() + long(i + period),
                              lines.begin() + long(i + count * period)))
                ++count;
            // The winner must cover strictly more lines, so on a tie the single line stays: A A A
            // A covers four lines either way and is shown as "A   (x4)", not as a pair.
            if (count > 1 && count * period > best_count * best_period) {
                best_period = period;
                best_count = count;
            }
        }
        std::string line = lines[i];
        if (best_period == 2) line += " / " + lines[i + 1];
        if (best_count > 1) line += "   (x" + std::to_string(best_count) + ")";
        out.push_back(line);
        // Skips all the lines just folded. Without a repeat both factors are 1 and the walk moves
        // on by one line.
        i += best_period * best_count;
    }
    return out;
}

int identify_picture(const Device &dev, const std::string &memory) {
    // Memory that is empty or entirely zero counts as holding no picture, before any file is read.
    if (memory.find_first_not_of('\0') == std::string::npos) return 0;
    size_t count = 0;
    const PictureFile *pics = picture_files(&count);
    for (size_t i = 0; i < count; ++i) {
        std::string file = read_range(dev.path(pics[i].path), 0, kPictureBytes);
        // Only the length of the file is compared, so bytes after the picture do not matter. A
        // missing or empty file is skipped, since an empty string would match any memory. The
        // first match in table order wins.
        if (!file.empty() && memory.compare(0, file.size(), file) == 0) return pics[i].type;
    }
    return -1;
}

// Tests the endings in a fixed order: stopped, power cut without a reboot, no reboot at all, then
// the three endings that did reboot. The message is searched for first because refused and failure
// keep it, while the other endings replace or clear it. The code stays unknown except after a
// success, or after a failure whose display type can be found.
Verdict judge(const Device &dev, const std::vector<Event> &events, const std::string &program_stdout,
              const std::string &program_stderr, int picture_type, const std::string &exit_note) {
    Verdict v;
    // identify_picture gives -1 for unknown content; the verdict records that as 0, no picture.
    v.picture_type = picture_type > 0 ? picture_type : 0;
    const Event *reboot = find_event(events, "reboot");
    const Event *stopped = find_event(events, "stopped");
    std::vector<std::string> out = lines_of(program_stdout);
    // Takes the first output line that starts with one of the known failure texts and stops there,
    // so later messages do not displace it.
    for (const std::string &line : out) {
        for (const char *m : kFailureMessages)
            if (starts_with(line, m)) {
                v.message = line;
                break;
            }
        if (!v.message.empty()) break;
    }
    // The loop does not break, so the last cause on standard error wins. A "signed by" line has
    // the same prefix but tells of a signer, not a cause, and is passed over. If no cause was
    // printed, the recovery's own line stays.
    if (starts_with(v.message, "fw_check_signature(")) {
        // The recovery's line says that the signature was refused; the
        // module's says why.
        for (const std::string &line : lines_of(program_stderr))
            if (starts_with(line, kSignatureCause) && !starts_with(line, "fw_check_signature(): signed by "))
                v.message = without_trailing_space(line);
    }
    if (stopped) {
        v.kind = Verdict::stopped;
        v.message = stopped->fields.empty() ? "" : stopped->fields[0];
        return v;
    }
    // A cut counts only if no reboot was recorded; with both events present, the run is judged by
    // its reboot.
    if (const Event *cut = find_event(events, "power_cut"); cut && !reboot) {
        v.kind = Verdict::power_cut;
        v.message = cut_point(dev, events).how;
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
    for (const Event &e : events) {
        // Compares addresses, which works because reboot points at an element of this same vector
        // and the loop takes its elements by reference. Sleeps and display requests after the
        // reboot must not affect the verdict.
        if (&e == reboot) break;
        if (e.kind == "sleep") last_sleep = &e;
        if (e.kind == "display") display = true;
    }
    // A reboot with no sleep before it means the recovery sequence was never entered, so the
    // argument was refused.
    if (!last_sleep) {
        v.kind = Verdict::refused;
        return v;
    }
    // Only the last sleep before the reboot decides, and its field is compared as text: "2" means
    // a failure, any other length a success.
    bool paused = !last_sleep->fields.empty() && last_sleep->fields[0] == "2";
    if (!paused) {
        v.kind = Verdict::success;
        v.code_known = true;
        v.code = 0;
        // An output line may have looked like a failure message although the run succeeded, so it
        // is dropped here.
        v.message.clear();
        return v;
    }
    v.kind = Verdict::failure;
    // Both conditions are needed: the picture must be in memory and a display request must have
    // come before the reboot. Picture type 3 then gives code -3.
    if (display && picture_type > 0) {
        v.code_known = true;
        v.code = -picture_type;
        return v;
    }
    // No picture reached the display (type 1 has none, or its file was
    // missing): the display type the program printed last tells.
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        int type = 0;
        // In a scan format a space matches any run of white space or none, so starts_with also
        // demands the exact spelling. Searching from the end finds the type printed last; "Display
        // Type : 1" gives code -1. If no line fits, the code stays unknown.
        if (std::sscanf(it->c_str(), "Display Type : %d", &type) == 1 && starts_with(*it, "Display Type : ")) {
            v.code_known = true;
            v.code = -type;
            break;
        }
    }
    return v;
}

// Builds the text from top to bottom out of values already computed. The labels at the start of a
// line are padded to twelve characters, and continuation lines are indented by the same amount, so
// a new section should keep that width.
std::string compose_report(const ReportInput &in, const RecoveryAnalysis &a, const PowerReport &power) {
    const Device &dev = *in.dev;
    const Verdict &v = in.verdict;
    std::ostringstream r;
    r << "\n==================== fwsim report ====================\n";
    r << "device      " << dev.row().storage << " layout under " << dev.root
      << (in.root_kept ? " (kept)" : " (removed afterwards)") << "; paths below are the device's\n";
    r << "argument    " << in.argument << "\n";

    if (a.package_read) {
        r << "package     " << in.package << ": " << a.image_count << " image" << (a.image_count == 1 ? "" : "s")
          << "; image 0 (kernel) " << a.kernel.size << " bytes at offset " << a.kernel.offset << "\n";
    } else {
        r << "package     " << in.package << ": header or directory unreadable\n";
    }

    r << "verify      ";
    if (a.verify_failure.empty()) {
        r << "the card's copy passes verification in progress mode (CRCs checked)\n";
    } else {
        r << "the card's copy FAILS verification in progress mode: " << a.verify_failure << "\n";
        if (!a.kernel_warning.empty()) r << "            " << a.kernel_warning << "\n";
    }

    r << trust_text(in.before.trust, in.after.trust);

    r << "result      ";
    switch (v.kind) {
    case Verdict::success: r << "0: recovery succeeded\n"; break;
    case Verdict::failure:
        // A failure without a known code prints "unknown", so that the default 0 in the verdict is
        // not taken for a success.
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
    case Verdict::power_cut: r << "power cut " << v.message << ": the program never finished\n"; break;
    }
    r << "rebooted    ";
    // The time shown is that of the reboot if there was one, otherwise that of the last recorded
    // event.
    if (a.rebooted)
        r << "yes, \"reboot -f\" at virtual time " << seconds_text(a.reboot_us) << "\n";
    else
        r << "no (virtual time " << seconds_text(a.end_us) << ")\n";

    r << "what the program did (in order):\n";
    for (const std::string &line : a.actions) r << "  " << line << "\n";

    r << "upgrade log /upgrade.txt: "
      << (a.log_present
              ? std::to_string(a.logged_commands) + " command" + (a.logged_commands == 1 ? "" : "s") + " logged"
              : std::string("absent"))
      << "\n";

    r << "partitions:\n";
    for (size_t i = 0; i < dev.partitions.size(); ++i) {
        const Partition &p = dev.partitions[i];
        // The analysis lists the partitions in the device's order, so one index fits both lists.
        const PartitionState &s = a.partitions[i];
        char head[96];
        std::snprintf(head, sizeof head, "  %-11s %-4s %-7s ", p.name.c_str(), p.kind.c_str(),
                      size_text(p.size).c_str());
        r << head << (s.changed ? "changed" : "unchanged") << bad_blocks_text(p);
        // The size found afterwards is compared with the layout's, so a partition file that grew
        // or shrank during the run shows up here.
        if (s.file_size != p.size) r << "; SIZE CHANGED to " << s.file_size << " bytes";
        switch (s.kernel) {
        case PartitionState::Kernel::not_compared: break;
        case PartitionState::Kernel::larger_than_partition:
            r << "; image 0 of the package (" << a.kernel.size << " bytes) is larger than the partition";
            break;
        case PartitionState::Kernel::equal:
            r << "; its first " << a.kernel.size << " bytes equal image 0 of the package";
            break;
        case PartitionState::Kernel::differs:
            r << "; its first " << a.kernel.size << " bytes differ from image 0 of the package";
            break;
        }
        // Appears only for the partition whose first MiB was examined, so "not zero" is never
        // printed for the others.
        if (s.snapshot) r << "; first MiB " << (s.snapshot_zero ? "zero" : "not zero");
        r << "\n";
    }

    r << tables_text(a.tables);

    r << "picture     ";
    if (v.picture_type > 0) {
        const PictureFile *pf = picture_for_type(v.picture_type);
        r << "display type " << v.picture_type << ", " << pf->path << " (" << pf->label << ")";
    } else {
        r << "none shown";
    }
    // The display request is reported apart from the picture: a request may have been made
    // although no known picture is in the memory.
    if (a.display.made)
        r << "; request " << a.display.request << " with " << a.display.bytes << " bytes"
          << (a.display.sound ? " (line 2880, 720 x 480)" : " (NOT the expected record)");
    r << "\n";
    if (!in.picture_png.empty()) r << "            picture memory saved as " << in.picture_png << "\n";
    r << power_text(power);
    r << "======================================================\n";
    return r.str();
}

std::string recovery_report_json(const ReportInput &in, const RecoveryAnalysis &a, const PowerReport &power) {
    const Device &dev = *in.dev;
    const Verdict &v = in.verdict;
    // Indexed by Verdict::Kind, so the names must stay in the order of the enum, and a new kind
    // needs its name at the same position. Kind 5, for example, gives "power_cut".
    static const char *const kinds[] = {"success", "failure", "refused", "stopped", "crashed", "power_cut"};
    JsonWriter j;
    j.begin_object()
        .string("command", "recovery")
        .string("layout", dev.row().name)
        .string("root", dev.root)
        .boolean("root_kept", in.root_kept)
        .string("package", in.package)
        .string("argument", in.argument);
    trust_json(j, in.before.trust, in.after.trust);
    j.begin_object("result").string("kind", kinds[v.kind]);
    // An unknown code is written as null rather than left out or given as 0, so a script can count
    // on the member and still tell it from a success.
    if (v.code_known)
        j.number("code", v.code);
    else
        j.null("code");
    j.string("message", device_view(dev, v.message)).end_object();
    j.boolean("rebooted", a.rebooted);
    // What the text report warns of when the card's copy fails verification.
    j.boolean("kernel_failed_crc", a.kernel_failed_crc).string("kernel_warning", a.kernel_warning);
    j.begin_array("partitions");
    for (size_t i = 0; i < dev.partitions.size(); ++i) {
        json_partition(j, dev, dev.partitions[i], a.partitions[i].changed);
        // Nothing is added to the partition here, but the object that json_partition opened still
        // has to be ended.
        j.end_object();
    }
    j.end_array();
    tables_json(j, a.tables);
    j.number("picture_type", v.picture_type);
    // This member is present only when a picture was saved, so a reader must allow for its
    // absence.
    if (!in.picture_png.empty()) j.string("picture_png", in.picture_png);
    power_json(j, power);
    // Closes the outermost object, after the power section has added its members to it; the text
    // is taken only once everything is closed.
    j.end_object();
    return j.text();
}

}  // namespace fwsim
