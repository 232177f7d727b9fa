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
//   (both also [--cut N[:BYTES]] [--min-version N])
//   fwsim recovery --on TREE [--cut N[:BYTES]] [--json FILE] [PACKAGE]
//   fwsim sweep upgrade|recovery|resume [--cut N[:BYTES]] [--layout NAME] [--torn] [--json FILE]
//               [--picture FILE.png] [--fail-on OUTCOME[,OUTCOME]] [--jobs N]
//               [--fault F]... [--project NAME] [--compress NAME=gzip|lzo]...
//               [--trust KEY]... [--min-version N] PACKAGE
//   fwsim judge [--layout NAME] [--before DIR] [--package FILE] [--recovery]
//               [--json FILE] TREE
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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/shell.h"
#include "os/unique_fd.h"
#include "package/signed_release.h"
#include "sim/report/sweep_report.h"
#include "sim/run/faults.h"
#include "sim/run/judge.h"
#include "sim/run/run.h"
#include "sim/run/sweep.h"
#include "sim/run/upgrade.h"
#include "sim/tools/dd_tool.h"
#include "sim/tools/mounts.h"
#include "sim/tools/nand_tools.h"
#include "sim/tools/ubi_tools.h"
#include "tools/options.h"

namespace {

// The usage text; @LAYOUTS@ stands for the layouts' names ("emmc|nand"),
// @LAYOUT_HELP@ and @PROJECT_HELP@ for the paragraphs that name each
// layout, and %s for the faults.
const char kUsage[] =
    "usage: fwsim recovery [--layout @LAYOUTS@] [--root DIR] [--fault F]... [--arg TEXT]\n"
    "                      [--pictures DIR [--picture-order ORDER]] [--picture-png FILE]\n"
    "                      [--cut N[:BYTES|:end]] [--json FILE] [--trust KEY]...\n"
    "                      [--min-version N] [MODELS] PACKAGE\n"
    "       fwsim recovery --on TREE [--cut N[:BYTES|:end]] [--json FILE] [MODELS] [PACKAGE]\n"
    "       fwsim upgrade [--layout @LAYOUTS@] [--root DIR] [--fault F]...\n"
    "                     [--project NAME] [--compress NAME=gzip|lzo]...\n"
    "                     [--pictures DIR [--picture-order ORDER]] [--cut N[:BYTES|:end]]\n"
    "                     [--json FILE] [--trust KEY]... [--min-version N] [MODELS] PACKAGE\n"
    "       fwsim sweep upgrade|recovery|resume [--cut N[:BYTES|:end]] [--layout @LAYOUTS@]\n"
    "                   [--torn | --tears K] [--json FILE] [--picture FILE.png]\n"
    "                   [--fail-on OUTCOME[,OUTCOME]...] [--jobs N] [--fault F]...\n"
    "                   [--project NAME] [--compress NAME=gzip|lzo]... [--trust KEY]...\n"
    "                   [--min-version N] [MODELS] PACKAGE\n"
    "       fwsim judge [--layout @LAYOUTS@] [--before DIR] [--package FILE]\n"
    "                   [--recovery] [--json FILE] TREE\n"
    "       fwsim imagetab [--layout @LAYOUTS@]\n"
    "       fwsim --list-layouts | --help | --version\n"
    "\n"
    "recovery: lays out a simulated device, puts PACKAGE on its SD card, runs the\n"
    "recovery program's entry with the package's bare file name and prints the\n"
    "program's own output, then a report: the result, what each partition holds, the\n"
    "device's boot tables before and after, the picture shown and whether the device\n"
    "rebooted. upgrade: runs a whole upgrade from PACKAGE on the card (the steps of\n"
    "fw_upgrader) and reports each partition written, preserved, wiped or refused,\n"
    "the device's boot tables field by field, a record there shorter than what was\n"
    "written, where the upgrade log ended up and the failing step. Both number the\n"
    "storage-changing steps and say what the next power-on does (the boot model:\n"
    "old, new, mixed, stale snapshot, recoverable, unrecoverable or bricked).\n"
    "sweep: runs the upgrade or the recovery once whole, then once with the power\n"
    "cut before each storage-changing step, right after its last byte (N:end) and\n"
    "with --torn or --tears also inside it, and prints each point's outcome, the\n"
    "windows of points with one outcome and the counts; the device is laid out\n"
    "once and put back after each point, and the points run side by side.\n"
    "sweep resume: the upgrade is cut once at --cut, and the recovery that finishes\n"
    "it from the card is swept on the device so left; each point is judged with one\n"
    "more recovery from the card.\n"
    "judge: says what the next power-on does (the boot model) of a\n"
    "device tree: a kept --root of an earlier run, or a directory of partition\n"
    "images dumped from a device, each named as /etc/parttab names its partition\n"
    "(boot0 as mmcblk0boot0), with --before a tree of the device before the run\n"
    "and --package the package it took (power-loss.md).\n"
    "imagetab: prints the layout's /etc/imagetab, the image order a\n"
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
    "  --compress P=M      upgrade and its sweep: partition P (raw or ext4) of the layout takes its\n"
    "                      image compressed with M (gzip or lzo), as column 5 of the\n"
    "                      device's /etc/parttab says; may be repeated\n"
    "  --cut N[:BYTES|:end] the power fails before the N-th storage-changing step\n"
    "                      (from 1, as the report numbers them), during it once\n"
    "                      BYTES of its bytes reached the storage, or right after\n"
    "                      its last byte (end); with --root the device stays as\n"
    "                      the cut left it\n"
    "  --on TREE           recovery: run on the device TREE that an earlier run kept\n"
    "                      (--root), powered on again as its cut left it, with its\n"
    "                      card: PACKAGE names the card's package, by default the\n"
    "                      one its upgrade mark names (or its only one); the parts\n"
    "                      are judged against what they held before that run\n"
    "  --cut N[:BYTES|:end] sweep resume (which needs it): where the upgrade is cut,\n"
    "                      as above\n"
    "  --torn              sweep: also cut in the middle of each step (--tears 1)\n"
    "  --tears K           sweep: also cut at K places inside each step, after\n"
    "                      1/(K+1), 2/(K+1), ... of its bytes\n"
    "  --picture FILE      sweep: draw the run's timeline as PNG into FILE: the\n"
    "                      points coloured by outcome, the windows, the steps, a legend\n"
    "  --fail-on OUTCOMES  sweep: exit 1 when a point's outcome is one of OUTCOMES\n"
    "                      (comma-separated; may be repeated), as a team's CI asks\n"
    "  --jobs N            sweep: run N points side by side (default: one a core\n"
    "                      this process may use); the output keeps the points' order\n"
    "MODELS, the assumptions a verdict rests on:\n"
    "  --nand-tear M       a NAND page whose program the power cut: unreadable\n"
    "                      (default, the whole page reads back as noise) or prefix\n"
    "                      (its programmed bytes read back)\n"
    "  --emmc-tear M       an eMMC write the power cut: sector (default, whole\n"
    "                      512-byte sectors, old or new) or unreadable (the sector\n"
    "                      in progress reads back as noise)\n"
    "  --recovery-kernel K where the recovery's own kernel lives: separate (default,\n"
    "                      outside what an upgrade writes) or shared (the uImage\n"
    "                      partition the upgrade writes)\n"
    "  --before DIR        judge: the device before the run, as a tree of either\n"
    "                      form (default for a kept root: the run's own record)\n"
    "  --package FILE      judge: the package the run took (default for a kept\n"
    "                      root: the one on its card)\n"
    "  --recovery          judge: the package as the recovery takes it (its first\n"
    "                      image the kernel), not as an upgrade (default for a kept\n"
    "                      root: as its run took it)\n"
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
    "                      it is there, goes onto the card beside the package; the\n"
    "                      device's /etc/fw_project then names the layout's project\n"
    "  --min-version N     the device's stored minimum security version\n"
    "                      (/etc/fw_min_security_version): a device that trusts keys\n"
    "                      refuses a signed package below it\n"
    "\n"
    "Outcomes of the boot model (what the next power-on does):\n"
    "@OUTCOMES@"
    "\n"
    "Exit status: 0 the device rebooted after a successful recovery (the upgrade\n"
    "completed), 1 it rebooted after a failed one or was stopped (a step failed), or\n"
    "the JSON report or the picture PNG could not be written, 2 usage error or no\n"
    "device (the package unreadable, the device not laid out). A power cut (--cut)\n"
    "leaves the run unfinished: 1. sweep: 0 every point was judged, 1 the uncut run\n"
    "was refused or failed (one line says how), a run could not be made, a point's\n"
    "outcome is one of --fail-on, or the sweep's JSON or picture not written, 2\n"
    "usage error or no device.\n"
    "judge: 0 the tree was judged, 1 it could not be read or the JSON not written,\n"
    "2 usage error.\n";

// Words wrapped into lines of at most 80 columns, the first after head (22
// columns, as the help's options are), the others indented as far.
std::string wrapped(const std::string &head, const std::string &text) {
    // column counts what the current output line already holds. It starts at the head's width, so
    // the continuation indent of 22 lines up only under a head of exactly 22 characters, such as "
    // --layout L          ".
    std::string out = head;
    size_t column = head.size();
    // Reading word by word drops the text's own spacing: runs of blanks and line breaks in a row's
    // help become single spaces or new breaks.
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        // The test counts the joining space: at column 70 a word of 9 letters still fits (70 + 1 +
        // 9 = 80), one of 10 starts a new line. Column 22 means nothing stands on the line yet, so
        // its first word takes neither a break nor a space. A word longer than 58 letters
        // therefore runs past column 80 instead of leaving an empty line before it.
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

// Replaces each occurrence of key, left to right. The search goes on behind the inserted text, so
// a replacement that contains the key itself is not expanded again and the loop ends. For
// "[@LAYOUTS@]" and "emmc|nand" the key is found at 1 and the next search starts at 1 + 9 = 10.
// The key must not be empty, since an empty one is found at every position.
std::string replaced(std::string text, const std::string &key, const std::string &by) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + by.size()))
        text.replace(at, key.size(), by);
    return text;
}

// Builds the help from kUsage at each call, so that a newly registered row appears in the
// synopsis, the --layout paragraph and the --project paragraph without an edit here. The
// placeholders are filled first and the fault list last, by printf.
void print_usage() {
    size_t count = 0;
    const fwsim::LayoutRow *const *rows = fwsim::layouts(count);
    std::string layouts = "the device's storage:";
    for (size_t i = 0; i < count; ++i) {
        // The first row is tested before the last one, so a single row gets neither a comma nor an
        // "or". Three rows A, B and C read "A (default), B or C", each with its help in brackets
        // when it has one.
        layouts += std::string(i == 0 ? " " : i + 1 == count ? " or " : ", ") + rows[i]->name;
        if (i == 0) layouts += " (default)";
        if (rows[i]->help) layouts += std::string(" (") + rows[i]->help + ")";
    }
    std::string projects;
    // Each row gives its name and the project its upgrader expects, "nand K3N" for the raw NAND
    // row, joined by commas for the --project paragraph.
    for (size_t i = 0; i < count; ++i) projects += std::string(i ? ", " : "") + rows[i]->name + " " + rows[i]->project;
    std::string text = replaced(kUsage, "@LAYOUTS@", fwsim::layout_names("|"));
    // The head of each wrapped paragraph is padded to 22 columns by hand, and the paragraph ends
    // with its own line break; that is why kUsage puts no \n after @PROJECT_HELP@ and
    // @LAYOUT_HELP@.
    text = replaced(text, "@PROJECT_HELP@",
                    wrapped("  --project NAME      ",
                            "upgrade and its sweep: the project the device expects of a package (default "
                            "the layout's: " +
                                projects +
                                "); a package of another is refused by the "
                                "verification; '' compares none"));
    text = replaced(text, "@LAYOUT_HELP@", wrapped("  --layout L          ", layouts));
    text = replaced(text, "@OUTCOMES@", fwsim::outcome_legend("  ", fwsim::legend_outcomes({}, true)));
    // The filled text is itself the printf format and has one argument, so kUsage must keep
    // exactly one %s, and a literal percent sign in it or in a row's help or project has to be
    // doubled. The fault help goes in as the argument, so percent signs there print as they stand.
    std::printf(text.c_str(), fwsim::fault_help().c_str());
}

// Callers in main return this value straight away as the exit status, so a failed check ends the
// program before a run, a sweep or a judgement starts.
int usage_error(const std::string &what) { return fwtool::usage_error("fwsim", what); }

// The boot model's outcomes, "old, new, ... or bricked".
std::string outcome_names() {
    std::string out;
    const size_t n = std::size(fwsim::kBootOutcomes);
    // The string built here goes into the --fail-on message, so an outcome added to kBootOutcomes
    // is both accepted and named there.
    for (size_t i = 0; i < n; ++i)
        out += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + fwsim::kBootOutcomes[i];
    return out;
}

// --layout NAME: one of the rows' names, into row.
fwtool::Option layout_option(const fwsim::LayoutRow *&row) {
    // The handler follows the convention of all handlers here: an empty string accepts the value,
    // anything else is the message it is refused with. It holds row by reference, so the pointer
    // passed in must outlive the parsing. A refused name leaves row as it was, and without the
    // option the caller's starting row stays.
    return fwtool::with_value("--layout", [&row](const std::string &v) {
        const fwsim::LayoutRow *named = fwsim::layout_by_name(v);
        if (named == nullptr) return "layout '" + v + "' is not available (" + fwsim::layout_names() + ")";
        row = named;
        return std::string();
    });
}

// An option whose value must not be empty: empty, it is refused with why.
// The boot model's and the tears' models, which every run and sweep takes.
std::vector<fwtool::Option> model_options(fwsim::NandTear &nand, fwsim::EmmcTear &emmc, fwsim::RecoveryKernel &kernel) {
    // The three targets are bound by reference and written while the options are parsed. A run
    // passes the fields of its own cut, a sweep passes fields of its options and copies the tear
    // models into the resume cut afterwards.
    return {
        fwtool::with_value("--nand-tear",
                           [&nand](const std::string &v) {
                               // The type of the target decides which words parse_tear takes:
                               // "unreadable" is a word of both models, while "prefix" belongs to
                               // the NAND one and "sector" to the eMMC one.
                               return fwsim::parse_tear(v, nand) ? std::string()
                                                                 : "--nand-tear takes unreadable or prefix";
                           }),
        fwtool::with_value("--emmc-tear",
                           [&emmc](const std::string &v) {
                               return fwsim::parse_tear(v, emmc) ? std::string()
                                                                 : "--emmc-tear takes sector or unreadable";
                           }),
        fwtool::with_value("--recovery-kernel",
                           [&kernel](const std::string &v) {
                               return fwsim::parse_recovery_kernel(v, kernel)
                                          ? std::string()
                                          : "--recovery-kernel takes separate or shared";
                           }),
    };
}

// A text option that refuses an empty value with why and leaves target untouched then. Later
// checks such as o.on.empty() or cut.empty() take an empty string to mean that the option was not
// given, and this refusal keeps that reading true. The handler keeps a reference to target and the
// bare pointer why, so target must outlive the parsing and why is best a string literal.
fwtool::Option non_empty(const char *name, std::string &target, const char *why) {
    return fwtool::with_value(name, [&target, why](const std::string &v) {
        if (v.empty()) return std::string(why);
        target = v;
        return std::string();
    });
}

// The path of the running program, for the command with which the simulated device calls back into
// it. argv[0] may be a bare name found through PATH or a relative path, which need not lead here
// from another directory, so it serves only when /proc/self/exe cannot be read.
std::string self_path(const char *argv0) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return argv0;
}

}  // namespace

// Splits off the command word, then lets each command parse its own options and return from its
// own block; what falls through to the end is recovery or upgrade. In the larger commands the
// option handlers write into an options struct while parsing, and whatever depends on several
// options together is checked after it, because options may come in any order. The tool command is
// the program's second role: a running simulation starts it again through the tool string set
// below.
int main(int argc, char **argv) {
    const fwtool::Program program{"fwsim", print_usage};
    // --list-layouts: the layouts' names, one a line (the bash completion
    // asks so).
    const fwtool::Option list_layouts = fwtool::answer("--list-layouts", [] {
        size_t count = 0;
        const fwsim::LayoutRow *const *rows = fwsim::layouts(count);
        for (size_t i = 0; i < count; ++i) std::printf("%s\n", rows[i]->name);
    });
    std::string command;
    std::vector<std::string> args;
    // Here and at the parse_options calls below, a value in end is an exit status that finishes
    // the program at once; without one the command goes on with what was parsed.
    if (const auto end = fwtool::parse_command(program, {list_layouts}, fwtool::arguments(argc, argv), command, args))
        return *end;
    if (command == "help") {
        print_usage();
        return 0;
    }
    // The simulated device's own tools call back in here, their words as
    // the device's tools take them.
    if (command == "tool") {
        // The size test comes before args.begin() + 2: with exactly two words the tool gets an
        // empty argument list, with fewer the call ends as an unknown tool. The words go on
        // unparsed, because options among them belong to the tool and not to fwsim.
        if (args.size() >= 2 && args[0] == "dd")
            return fwsim::dd_tool(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        if (args.size() >= 2 && args[0] == "nand")
            return fwsim::nand_tool(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        // "tool device ROOT NAME ARGS...": a tool of the device's dialect.
        if (args.size() >= 3 && args[0] == "device") {
            // For "tool device ROOT ubiattach ARGS..." args[1] is the root, args[2] the tool's
            // name and rest holds what follows, possibly nothing.
            const std::vector<std::string> rest(args.begin() + 3, args.end());
            const std::string &name = args[2];
            // The name alone picks the handler: mount and umount exactly, then everything that
            // begins with "ubi", and all other names go to nand_tool. A new tool that is neither
            // must be picked out before the last return, or nand_tool gets it.
            if (name == "mount" || name == "umount") return fwsim::mount_tool(args[1], name, rest);
            if (name.compare(0, 3, "ubi") == 0) return fwsim::ubi_tool(args[1], name, rest);
            // The root comes last here, unlike in the two calls above; the "tool nand" form passes
            // none.
            return fwsim::nand_tool(name, rest, args[1]);
        }
        return usage_error("unknown tool");
    }
    std::vector<std::string> operands;
    if (command == "imagetab") {
        // The row starts as the default one and --layout only redirects the pointer, so without
        // the option the first registered device's table is printed.
        const fwsim::LayoutRow *row = &fwsim::default_layout();
        if (const auto end = fwtool::parse_options(program, {layout_option(row)}, args, operands)) return *end;
        if (!operands.empty()) return usage_error("imagetab takes only --layout " + fwsim::layout_names("|"));
        // fputs adds no line break of its own, so the output is the row's table byte for byte and
        // can be saved as the file that fwpack --imagetab reads.
        std::fputs(row->imagetab, stdout);
        return 0;
    }
    if (command == "sweep") {
        // What it sweeps first (after --help or --version, if any), then
        // its options.
        fwsim::SweepOptions so;
        // The arguments are parsed in two passes. The first knows no options and stops at the
        // first operand, so "resume --cut 5 P" arrives in words whole; the second takes everything
        // after words[0]. The split is needed because the option table depends on the kind of
        // sweep: --cut exists only for resume.
        std::vector<std::string> words;
        if (const auto end = fwtool::parse_options(program, {}, args, words, fwtool::Operands::end_options))
            return *end;
        // The empty test must stay first, as words[0] is read right after it.
        if (words.empty() || (words[0] != "upgrade" && words[0] != "recovery" && words[0] != "resume"))
            return usage_error("sweep takes upgrade, recovery or resume");
        // Both flags false means a sweep of the upgrade. They are set before the table is built,
        // which asks so.resume.
        so.recovery = words[0] == "recovery";
        so.resume = words[0] == "resume";
        // These values are kept as text while parsing and examined afterwards: a compression can
        // be checked only against the final layout, and a cut only goes with resume.
        std::vector<std::string> compress, fail_on;
        std::string jobs, cut;
        std::vector<fwtool::Option> table = {
            fwtool::flag("--torn", so.torn),
            fwtool::with_value("--tears",
                               [&](const std::string &v) {
                                   char *end = nullptr;
                                   const long k = std::strtol(v.c_str(), &end, 10);
                                   // end must have reached the end of the text, so "8x" is
                                   // refused. A number too large for long comes back as LONG_MAX
                                   // and fails the upper bound, so the cast to int below loses
                                   // nothing.
                                   if (v.empty() || *end != '\0' || k < 1 || k > 64)
                                       return std::string("--tears needs a number from 1 to 64");
                                   so.tears = int(k);
                                   return std::string();
                               }),
            layout_option(so.layout),
            non_empty("--json", so.json, "--json needs a file"),
            non_empty("--picture", so.picture, "--picture needs a file"),
            fwtool::with_value("--trust",
                               [&](const std::string &v) {
                                   if (v.empty()) return std::string("--trust needs a public key file");
                                   // Each --trust adds a key, so a repeated option extends the
                                   // list and does not replace the earlier key.
                                   so.trusted_keys.push_back(v);
                                   return std::string();
                               }),
            fwtool::with_value("--min-version",
                               [&](const std::string &v) {
                                   if (!fw::parse_security_version(v, so.min_version))
                                       return std::string("--min-version needs a number from 0 to 4294967295");
                                   // 0 is a valid version, so the number alone could not tell a
                                   // given --min-version 0 from an absent option.
                                   so.min_version_given = true;
                                   return std::string();
                               }),
            fwtool::with_value("--fault",
                               [&](const std::string &v) {
                                   std::string error;
                                   // Only the fault's own text is judged here. Whether it fits the
                                   // device and the command is asked after parsing, since --layout
                                   // may follow --fault on the command line.
                                   return fwsim::add_fault(so.faults, v, error) ? std::string() : error;
                               }),
            fwtool::with_value("--project",
                               [&](const std::string &v) {
                                   // An empty project is a real value, the one that compares none,
                                   // so this option does not use non_empty and records separately
                                   // that it was given.
                                   so.project = v;
                                   so.project_given = true;
                                   return std::string();
                               }),
            fwtool::list("--compress", compress),
            fwtool::list("--fail-on", fail_on),
            fwtool::text("--jobs", jobs),
        };
        // The table takes the options over by move; the vector they come from lives until the loop
        // ends. Their handlers refer to fields of so, which therefore has to stay in place until
        // parse_options is done.
        for (fwtool::Option &m : model_options(so.nand_tear, so.emmc_tear, so.recovery_kernel))
            table.push_back(std::move(m));
        // resume: the upgrade's cut that leaves the device it starts from.
        if (so.resume) table.push_back(non_empty("--cut", cut, "--cut needs a point (N, N:BYTES or N:end)"));
        // words[0], the kind of sweep, is left out; otherwise it would be counted as the PACKAGE
        // operand.
        if (const auto end = fwtool::parse_options(program, table,
                                                   std::vector<std::string>(words.begin() + 1, words.end()), operands))
            return *end;
        if (operands.empty()) return usage_error("no PACKAGE given");
        if (operands.size() > 1) return usage_error("only one PACKAGE can be given");
        // inapplicable_fault answers with a message, or with an empty string when every fault
        // fits. A resume sweep is named "sweep resume", so its faults are judged under a name of
        // their own and not as those of an upgrade or a recovery.
        const std::string not_applying =
            fwsim::inapplicable_fault(so.faults, so.resume ? "sweep resume" : words[0], *so.layout);
        if (!not_applying.empty()) return usage_error(not_applying);
        if (so.resume && cut.empty())
            return usage_error("sweep resume needs --cut N[:BYTES|:end], where the upgrade is cut");
        // The first cut of a resume sweep tears its step by the same models as the swept cuts.
        // Copying them after the parse makes the order of --cut, --nand-tear and --emmc-tear
        // irrelevant.
        so.resume_cut.nand_tear = so.nand_tear;
        so.resume_cut.emmc_tear = so.emmc_tear;
        // so.resume guards the parse: the other sweeps have no --cut, and their empty text would
        // be refused as a malformed one.
        if (so.resume && !fwsim::parse_cut(cut, so.resume_cut))
            return usage_error("--cut takes N, N:BYTES or N:end, N from 1");
        // The table lists both options for every kind of sweep, so a recovery sweep has to refuse
        // them here.
        if (so.recovery && (so.project_given || !compress.empty()))
            return usage_error("--project and --compress go with sweep upgrade or resume");
        for (const std::string &text : compress) {
            fwsim::Compression c;
            // The partition is looked up in the layout finally chosen, so "--compress uImage=gzip
            // --layout nand" is checked against nand even though the layout comes second.
            const std::string why = fwsim::parse_compression(*so.layout, text, c);
            if (!why.empty()) return usage_error(why);
            so.compress.push_back(c);
        }
        // --fail-on: outcomes, comma-separated or repeated.
        for (const std::string &list : fail_on) {
            // "old,,new" gives an empty name between the commas, which is no outcome and is
            // refused; a comma at the very end gives no further name.
            std::istringstream names(list);
            for (std::string name; std::getline(names, name, ',');) {
                // kNotModelled is accepted besides the names in kBootOutcomes. The comparisons are
                // by content, since name is a std::string.
                bool known = name == fwsim::kNotModelled;
                for (const char *k : fwsim::kBootOutcomes) known |= name == k;
                if (!known) return usage_error("--fail-on: '" + name + "' is not an outcome (" + outcome_names() + ")");
                so.fail_on.push_back(name);
            }
        }
        // No text means no --jobs, and so.jobs keeps its initial value. That also spares the
        // number test below a check for empty text.
        if (!jobs.empty()) {
            char *end = nullptr;
            const long n = std::strtol(jobs.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > 1024) return usage_error("--jobs needs a number from 1 to 1024");
            so.jobs = int(n);
        }
        so.package = operands[0];
        // This is the start of a shell command line; the device's tools add their own words, and
        // the call ends in the "tool" branch above. The quoting keeps a program path with blanks
        // or shell characters one word.
        so.tool = fw::shell_quote(self_path(argv[0]).c_str()) + " tool";
        const int status = fwsim::run_sweep(so);
        // A run that went well must still not report success when its report was not written, so
        // kNotWritten replaces its status. A usage error keeps its own status.
        return fwsim::output_failed && status != fwsim::kUsage ? fwsim::kNotWritten : status;
    }
    if (command == "judge") {
        fwsim::JudgeOptions jo;
        const std::vector<fwtool::Option> table = {
            layout_option(jo.layout),
            non_empty("--json", jo.json, "--json needs a file"),
            non_empty("--before", jo.before, "--before needs a directory"),
            non_empty("--package", jo.package, "--package needs a file"),
            fwtool::flag("--recovery", jo.recovery),
        };
        if (const auto end = fwtool::parse_options(program, table, args, operands)) return *end;
        if (operands.empty()) return usage_error("no TREE given");
        if (operands.size() > 1) return usage_error("only one TREE can be given");
        jo.tree = operands[0];
        // The flag can only be switched on, so its value also says whether it was given. Without
        // it the judge may go by the run's own record, as the help describes for a kept root.
        jo.recovery_given = jo.recovery;
        jo.tool = fw::shell_quote(self_path(argv[0]).c_str()) + " tool";
        return fwsim::run_judge(jo);
    }
    // The other commands have returned by now, so a word that is neither of these two is unknown.
    // From here on upgrade alone separates the two commands.
    const bool upgrade = command == "upgrade";
    if (command != "recovery" && !upgrade) return usage_error("unknown command '" + command + "'");

    fwsim::RunOptions o;
    std::string pictures_dir, picture_order;
    std::vector<std::string> compress;
    // The options both commands take, then each one's own.
    std::vector<fwtool::Option> table = {
        layout_option(o.layout),
        non_empty("--json", o.json, "--json needs a file"),
        fwtool::with_value("--cut",
                           [&](const std::string &v) {
                               // The cut is parsed straight into o.cut, the struct that also takes
                               // the tear models, so nothing has to be copied after parsing as the
                               // resume sweep does.
                               return fwsim::parse_cut(v, o.cut) ? std::string()
                                                                 : "--cut needs a step, N, N:BYTES or N:end (N from 1)";
                           }),
        non_empty("--root", o.root, "--root needs a directory"),
        fwtool::with_value("--fault",
                           [&](const std::string &v) {
                               std::string error;
                               return fwsim::add_fault(o.faults, v, error) ? std::string() : error;
                           }),
        fwtool::with_value("--trust",
                           [&](const std::string &v) {
                               if (v.empty()) return std::string("--trust needs a public key file");
                               o.trusted_keys.push_back(v);
                               return std::string();
                           }),
        fwtool::with_value("--min-version",
                           [&](const std::string &v) {
                               if (!fw::parse_security_version(v, o.min_version))
                                   return std::string("--min-version needs a number from 0 to 4294967295");
                               o.min_version_given = true;
                               return std::string();
                           }),
        non_empty("--pictures", pictures_dir, "--pictures needs a directory"),
        fwtool::text("--picture-order", picture_order),
    };
    for (fwtool::Option &m : model_options(o.cut.nand_tear, o.cut.emmc_tear, o.recovery_kernel))
        table.push_back(std::move(m));
    // An option of one command is not put into the other's table at all, so no later check is
    // needed for --project with recovery or for --arg with upgrade.
    if (upgrade) {
        table.push_back(fwtool::with_value("--project", [&](const std::string &v) {
            o.project = v;
            o.project_given = true;
            return std::string();
        }));
        table.push_back(fwtool::list("--compress", compress));
    } else {
        table.push_back(fwtool::with_value("--arg", [&](const std::string &v) {
            o.argument = v;
            // An empty TEXT is an argument too, so the flag and not the string says that one
            // replaces the package's name.
            o.has_argument = true;
            return std::string();
        }));
        table.push_back(non_empty("--picture-png", o.picture_png, "--picture-png needs a file"));
        table.push_back(non_empty("--on", o.on, "--on needs a device tree"));
    }
    // Remembered before parsing, so that the check for --on can tell whether --layout chose
    // another row.
    const fwsim::LayoutRow *const default_row = o.layout;
    if (const auto end = fwtool::parse_options(program, table, args, operands)) return *end;
    if (!o.on.empty()) {
        if (!o.root.empty() || o.layout != default_row)
            return usage_error("--on runs on the tree's own device: --root and --layout do not go with it");
        // The card's package, unless one is named.
        if (operands.empty()) operands.push_back("");
    }
    // With --on and no operand the list holds one empty name by now, so this refusal concerns only
    // runs that lay out a device of their own.
    if (operands.empty()) return usage_error("no PACKAGE given");
    if (operands.size() > 1) return usage_error("only one PACKAGE can be given");
    o.package = operands[0];
    // Bound only after parsing, because --layout redirects o.layout to another row.
    const fwsim::LayoutRow &row = *o.layout;
    const std::string not_applying = fwsim::inapplicable_fault(o.faults, command, row);
    if (!not_applying.empty()) return usage_error(not_applying);
    for (const std::string &text : compress) {
        fwsim::Compression c;
        const std::string why = fwsim::parse_compression(row, text, c);
        if (!why.empty()) return usage_error(why);
        o.compress.push_back(c);
    }
    if (!picture_order.empty() && pictures_dir.empty()) return usage_error("--picture-order goes with --pictures");
    if (!pictures_dir.empty()) {
        // The display's own order holds unless --picture-order names another. An unknown name ends
        // the program here, before any picture is read.
        fwpicture::Order order = fwsim::kPictureOrder;
        if (!picture_order.empty() && !fwpicture::parse_order(picture_order, order))
            return usage_error("picture order '" + picture_order + "' is not one of " + fwpicture::order_names());
        std::string error;
        // All pictures are read and converted into o.pictures before the run starts, so a missing
        // or unusable one is a usage error and not a failure halfway through.
        if (!fwsim::load_user_pictures(pictures_dir, order, o.pictures, error))
            return usage_error("--pictures: " + error);
    }
    // "--json -": the document alone on standard output; the program's
    // output and the text report go to standard error.
    fw::UniqueFd json_stdout;
    if (o.json == "-") {
        // The real standard output is duplicated first, as dup2 then overwrites descriptor 1 and
        // nothing else would lead to it. The minimum of 3 keeps the copy clear of the standard
        // descriptors. Close-on-exec keeps it from the programs the run starts, whose output goes
        // to standard error through the replaced descriptor 1.
        json_stdout.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!json_stdout || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            return usage_error(std::string("--json -: standard output: ") + std::strerror(errno));
        // From here on the JSON writer gets an ordinary path: if the copy is descriptor 3, o.json
        // becomes "/dev/fd/3". The path is valid only in this process, since the descriptor closes
        // on exec.
        o.json = "/dev/fd/" + std::to_string(json_stdout.get());
    }
    o.tool = fw::shell_quote(self_path(argv[0]).c_str()) + " tool";
    // Both entries take the same options struct; fields whose option the command does not offer
    // keep their initial values.
    const int status = upgrade ? fwsim::run_upgrade(o) : fwsim::run_recovery(o);
    return fwsim::output_failed && status != fwsim::kUsage ? fwsim::kNotWritten : status;
}
