// SPDX-License-Identifier: MIT
// fwsim: the recovery program, or a whole upgrade, on a simulated device.
//
//   fwsim recovery [--layout NAME] [--root DIR] [--fault F]... [--arg TEXT]
//                  [--pictures DIR [--picture-order ORDER]] [--picture-png FILE]
//                  [--json FILE|-] [--trust KEY]... PACKAGE
//   fwsim upgrade [--layout NAME] [--root DIR] [--fault F]...
//                 [--project NAME] [--compress NAME=gzip|lzo]...
//                 [--pictures DIR [--picture-order ORDER]] [--json FILE]
//                 [--trust KEY]... PACKAGE
//   (both also [--cut N[:BYTES]])
//   fwsim sweep upgrade|recovery [--layout NAME] [--torn] [--json FILE] PACKAGE
//   fwsim --list-layouts
//
// The layouts are the simulated devices' rows (sim/devices/devices.cpp):
// --help and the bash completion (fwsim --list-layouts) name them from
// there.
// Exit status: 0 when the device rebooted after a successful recovery (the
// upgrade completed), 1 when it rebooted after a failed one or never
// rebooted (a step failed), 2 for a usage error or a device that cannot be
// laid out. sweep: 0 when every point was judged.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/shell.h"
#include "os/unique_fd.h"
#include "sim/run/faults.h"
#include "sim/run/run.h"
#include "sim/run/sweep.h"
#include "sim/run/upgrade.h"
#include "sim/tools/dd_tool.h"
#include "sim/tools/mounts.h"
#include "sim/tools/nand_tools.h"
#include "sim/tools/ubi_tools.h"
#include "tools/command_line.h"

namespace {

// The usage text; @LAYOUTS@ stands for the layouts' names ("emmc|nand"),
// @LAYOUT_HELP@ and @PROJECT_HELP@ for the paragraphs that name each
// layout, and %s for the faults.
const char kUsage[] =
    "usage: fwsim recovery [--layout @LAYOUTS@] [--root DIR] [--fault F]... [--arg TEXT]\n"
    "                      [--pictures DIR [--picture-order ORDER]] [--picture-png FILE]\n"
    "                      [--cut N[:BYTES]] [--json FILE] [--trust KEY]... PACKAGE\n"
    "       fwsim upgrade [--layout @LAYOUTS@] [--root DIR] [--fault F]...\n"
    "                     [--project NAME] [--compress NAME=gzip|lzo]...\n"
    "                     [--pictures DIR [--picture-order ORDER]] [--cut N[:BYTES]]\n"
    "                     [--json FILE] [--trust KEY]... PACKAGE\n"
    "       fwsim sweep upgrade|recovery [--layout @LAYOUTS@] [--torn] [--json FILE]\n"
    "                   PACKAGE\n"
    "       fwsim imagetab [--layout @LAYOUTS@]\n"
    "       fwsim --list-layouts | --help | --version\n"
    "\n"
    "recovery: lays out a simulated device, puts PACKAGE on its SD card, runs the\n"
    "recovery program's entry with the package's bare file name and prints the\n"
    "program's own output, then a report: the result, what each partition holds, the\n"
    "boot block before and after, the picture shown and whether the device rebooted.\n"
    "upgrade: runs a whole upgrade from PACKAGE on the card (the steps of fw_upgrader)\n"
    "and reports each partition written, preserved, wiped or refused, the boot block\n"
    "(eMMC) or the loader table and the IPL pages (NAND) field by field, a record\n"
    "there shorter than what was written, where the upgrade log ended up and the\n"
    "failing step. Both number the storage-changing steps and say what the next\n"
    "power-on does (the boot model: old, new, mixed, recoverable, unrecoverable or\n"
    "bricked). sweep: runs the upgrade or the recovery once whole, then once with the\n"
    "power cut before each storage-changing step (with --torn also in the middle of\n"
    "each), and prints each point's outcome, the windows of points with one outcome\n"
    "and the counts. imagetab: prints the layout's /etc/imagetab, the image order a\n"
    "package for it takes (fwpack --manifest M --imagetab FILE). --list-layouts:\n"
    "prints the simulated devices' names, one a line (the bash completion asks).\n"
    "Waits run on a virtual clock; dd, pv, debugfs and the shell are the\n"
    "workstation's own; mount, the NAND and the UBI tools are the\n"
    "simulator's, on the device's partition files.\n"
    "\n"
    "@LAYOUT_HELP@"
    "  --root DIR          lay the device out in DIR (new or empty) and keep it there;\n"
    "                      by default a temporary directory is used and removed\n"
    "  --fault F           make the device misbehave; may be repeated (one marked\n"
    "                      recovery:, upgrade: or emmc: below is taken only there):\n"
    "%s"
    "@PROJECT_HELP@"
    "  --compress P=M      upgrade: partition P (raw or ext4) of the layout takes its\n"
    "                      image compressed with M (gzip or lzo), as column 5 of the\n"
    "                      device's /etc/parttab says; may be repeated\n"
    "  --cut N[:BYTES]     the power fails before the N-th storage-changing step\n"
    "                      (from 1, as the report numbers them), or during it once\n"
    "                      BYTES of its bytes reached the storage; with --root the\n"
    "                      device stays as the cut left it\n"
    "  --torn              sweep: also cut in the middle of each step\n"
    "  --arg TEXT          pass TEXT to the program instead of the package's name\n"
    "  --pictures DIR      the device's error pictures from DIR instead of the\n"
    "                      simulator's: for each of fw_gui_rimage_card_err,\n"
    "                      fw_gui_rimage_damaged_fw, fw_gui_rimage_no_fw and\n"
    "                      fw_gui_rimage_init_fail, DIR/NAME.raw is copied as it is\n"
    "                      or DIR/NAME.png (720 x 480) converted (fwpicture to-raw);\n"
    "                      a picture DIR lacks keeps the simulator's\n"
    "  --picture-order O   the raw pixel order for the PNGs of --pictures: bgra\n"
    "                      (default, the simulated display's), rgba, argb or abgr\n"
    "  --picture-png FILE  save the display's picture memory (720 x 480, read as\n"
    "                      bgra) as PNG\n"
    "  --json FILE         also write the report as JSON to FILE; \"-\" writes it to\n"
    "                      standard output, and everything else goes to standard error\n"
    "  --trust KEY         the device trusts the minisign public key KEY (installed in\n"
    "                      its /etc/fw_keys/); may be repeated. PACKAGE.minisig, when\n"
    "                      it is there, goes onto the card beside the package\n"
    "\n"
    "Exit status: 0 the device rebooted after a successful recovery (the upgrade\n"
    "completed), 1 it rebooted after a failed one or was stopped (a step failed), or\n"
    "the JSON report or the picture PNG could not be written, 2 usage error or no\n"
    "device (the package unreadable, the device not laid out). A power cut (--cut)\n"
    "leaves the run unfinished: 1. sweep: 0 every point was judged, 1 a run could\n"
    "not be made or the sweep's JSON not written, 2 usage error or no device.\n";

// Words wrapped into lines of at most 80 columns, the first after head (22
// columns, as the help's options are), the others indented as far.
std::string wrapped(const std::string &head, const std::string &text) {
    std::string out = head;
    size_t column = head.size();
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (column > 22 && column + 1 + w.size() > 80) {
            out += "\n" + std::string(22, ' ');
            column = 22;
        } else if (column > 22) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
    }
    return out + "\n";
}

std::string replaced(std::string text, const std::string &key, const std::string &by) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + by.size()))
        text.replace(at, key.size(), by);
    return text;
}

void print_usage() {
    size_t count = 0;
    const fwsim::LayoutRow *const *rows = fwsim::layouts(count);
    std::string layouts = "the device's storage:";
    for (size_t i = 0; i < count; ++i) {
        layouts += std::string(i == 0 ? " " : i + 1 == count ? " or " : ", ") + rows[i]->name;
        if (i == 0) layouts += " (default)";
        if (rows[i]->help) layouts += std::string(" (") + rows[i]->help + ")";
    }
    std::string projects;
    for (size_t i = 0; i < count; ++i) projects += std::string(i ? ", " : "") + rows[i]->name + " " + rows[i]->project;
    std::string text = replaced(kUsage, "@LAYOUTS@", fwsim::layout_names("|"));
    text = replaced(text, "@PROJECT_HELP@",
                    wrapped("  --project NAME      ",
                            "upgrade: the project the device expects of a package (default "
                            "the layout's: " +
                                projects +
                                "); a package of another is refused by the "
                                "verification; '' compares none"));
    text = replaced(text, "@LAYOUT_HELP@", wrapped("  --layout L          ", layouts));
    std::printf(text.c_str(), fwsim::fault_help().c_str());
}

int usage_error(const std::string &what) {
    std::fprintf(stderr, "fwsim: %s\n", what.c_str());
    std::fprintf(stderr, "Try 'fwsim --help'.\n");
    return fwsim::kUsage;
}

std::string self_path(const char *argv0) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return argv0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("no command given");
    if (args[0] == "--version") return fwtool::print_version("fwsim"), 0;
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_usage();
        return 0;
    }
    // The layouts' names, one a line (the bash completion asks so).
    if (args[0] == "--list-layouts") {
        size_t count = 0;
        const fwsim::LayoutRow *const *rows = fwsim::layouts(count);
        for (size_t i = 0; i < count; ++i) std::printf("%s\n", rows[i]->name);
        return 0;
    }
    // The simulated device's own tools call back in here.
    if (args[0] == "tool") {
        if (args.size() >= 3 && args[1] == "dd")
            return fwsim::dd_tool(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
        if (args.size() >= 3 && args[1] == "nand")
            return fwsim::nand_tool(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
        // "tool device ROOT NAME ARGS...": a tool of the device's dialect.
        if (args.size() >= 4 && args[1] == "device") {
            const std::vector<std::string> rest(args.begin() + 4, args.end());
            const std::string &name = args[3];
            if (name == "mount" || name == "umount") return fwsim::mount_tool(args[2], name, rest);
            if (name.compare(0, 3, "ubi") == 0) return fwsim::ubi_tool(args[2], name, rest);
            return fwsim::nand_tool(name, rest, args[2]);
        }
        return usage_error("unknown tool");
    }
    if (args[0] == "imagetab") {
        const fwsim::LayoutRow *row = &fwsim::default_layout();
        if (args.size() == 3 && args[1] == "--layout" && fwsim::layout_by_name(args[2]) != nullptr)
            row = fwsim::layout_by_name(args[2]);
        else if (args.size() != 1)
            return usage_error("imagetab takes only --layout " + fwsim::layout_names("|"));
        std::fputs(row->imagetab, stdout);
        return 0;
    }
    if (args[0] == "sweep") {
        fwsim::SweepOptions so;
        if (args.size() < 2 || (args[1] != "upgrade" && args[1] != "recovery"))
            return usage_error("sweep takes upgrade or recovery");
        so.recovery = args[1] == "recovery";
        bool have = false;
        for (size_t i = 2; i < args.size(); ++i) {
            const std::string &a = args[i];
            if (a == "--torn") {
                so.torn = true;
            } else if (a == "--layout") {
                if (i + 1 >= args.size()) return usage_error("--layout needs a value");
                const std::string &v = args[++i];
                so.layout = fwsim::layout_by_name(v);
                if (so.layout == nullptr)
                    return usage_error("layout '" + v + "' is not available (" + fwsim::layout_names() + ")");
            } else if (a == "--json" && i + 1 < args.size() && !args[i + 1].empty()) {
                so.json = args[++i];
            } else if (a.size() > 1 && a[0] == '-') {
                return usage_error("sweep: unknown option or missing value '" + a + "'");
            } else {
                if (have) return usage_error("only one PACKAGE can be given");
                so.package = a;
                have = true;
            }
        }
        if (!have) return usage_error("no PACKAGE given");
        so.tool = fw::shell_quote(self_path(argv[0]).c_str()) + " tool";
        const int status = fwsim::run_sweep(so);
        return fwsim::output_failed && status != fwsim::kUsage ? fwsim::kNotWritten : status;
    }
    const bool upgrade = args[0] == "upgrade";
    if (args[0] != "recovery" && !upgrade) return usage_error("unknown command '" + args[0] + "'");

    fwsim::RunOptions o;
    bool have_package = false;
    std::string pictures_dir, picture_order;
    std::vector<std::string> compress;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            print_usage();
            return 0;
        } else if (a == "--layout") {
            if (!value(v)) return usage_error("--layout needs a value");
            if (fwsim::layout_by_name(v) == nullptr)
                return usage_error("layout '" + v + "' is not available (" + fwsim::layout_names() + ")");
            o.layout = fwsim::layout_by_name(v);
        } else if (a == "--json") {
            if (!value(o.json) || o.json.empty()) return usage_error("--json needs a file");
        } else if (a == "--project" && upgrade) {
            if (!value(o.project)) return usage_error("--project needs a value ('' compares none)");
            o.project_given = true;
        } else if (a == "--compress" && upgrade) {
            if (!value(v)) return usage_error("--compress needs NAME=gzip or NAME=lzo");
            compress.push_back(v);
        } else if (a == "--cut") {
            if (!value(v) || !fwsim::parse_cut(v, o.cut))
                return usage_error("--cut needs a step, N or N:BYTES (N from 1)");
        } else if (a == "--root") {
            if (!value(o.root) || o.root.empty()) return usage_error("--root needs a directory");
        } else if (a == "--fault") {
            std::string error;
            if (!value(v)) return usage_error("--fault needs a value");
            if (!fwsim::add_fault(o.faults, v, error)) return usage_error(error);
        } else if (a == "--trust") {
            if (!value(v) || v.empty()) return usage_error("--trust needs a public key file");
            o.trusted_keys.push_back(v);
        } else if (a == "--arg" && !upgrade) {
            if (!value(o.argument)) return usage_error("--arg needs a value");
            o.has_argument = true;
        } else if (a == "--picture-png" && !upgrade) {
            if (!value(o.picture_png) || o.picture_png.empty()) return usage_error("--picture-png needs a file");
        } else if (a == "--pictures") {
            if (!value(pictures_dir) || pictures_dir.empty()) return usage_error("--pictures needs a directory");
        } else if (a == "--picture-order") {
            if (!value(picture_order)) return usage_error("--picture-order needs a value");
        } else if (a == "--") {
            if (i + 2 != args.size()) return usage_error("one PACKAGE expected after --");
            o.package = args[++i];
            have_package = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else {
            if (have_package) return usage_error("only one PACKAGE can be given");
            o.package = a;
            have_package = true;
        }
    }
    if (!have_package) return usage_error("no PACKAGE given");
    const fwsim::LayoutRow &row = *o.layout;
    const std::string not_applying = fwsim::inapplicable_fault(o.faults, args[0], row);
    if (!not_applying.empty()) return usage_error(not_applying);
    for (const std::string &text : compress) {
        fwsim::Compression c;
        const std::string why = fwsim::parse_compression(row, text, c);
        if (!why.empty()) return usage_error(why);
        o.compress.push_back(c);
    }
    if (!picture_order.empty() && pictures_dir.empty()) return usage_error("--picture-order goes with --pictures");
    if (!pictures_dir.empty()) {
        fwpicture::Order order = fwsim::kPictureOrder;
        if (!picture_order.empty() && !fwpicture::parse_order(picture_order, order))
            return usage_error("picture order '" + picture_order + "' is not one of " + fwpicture::order_names());
        std::string error;
        if (!fwsim::load_user_pictures(pictures_dir, order, o.pictures, error))
            return usage_error("--pictures: " + error);
    }
    // "--json -": the document alone on standard output; the program's
    // output and the text report go to standard error.
    fw::UniqueFd json_stdout;
    if (o.json == "-") {
        json_stdout.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!json_stdout || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            return usage_error(std::string("--json -: standard output: ") + std::strerror(errno));
        o.json = "/dev/fd/" + std::to_string(json_stdout.get());
    }
    o.tool = fw::shell_quote(self_path(argv[0]).c_str()) + " tool";
    const int status = upgrade ? fwsim::run_upgrade(o) : fwsim::run_recovery(o);
    return fwsim::output_failed && status != fwsim::kUsage ? fwsim::kNotWritten : status;
}
