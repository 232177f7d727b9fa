// SPDX-License-Identifier: MIT
#include "sim/run/judge.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/devices/device.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/run/run.h"
#include "tools/json.h"

namespace fwsim {
namespace {

// Judges what a device would do at its next power-on from a tree on disk, with no run made in this
// process. run_judge opens the tree through open_tree, which loads a kept root in place or builds
// a scratch device whose nodes are links to the tree's images. It then gets the state before the
// run, either from a second tree or from the record under kBefore, and hands both to judge_boot
// for the printed text and the optional JSON. save_reference writes that record and load_record
// reads it back, so their file names must change together.
const char *const kBefore = "/sim/before";

// Returns the exit status as well as printing, so that run_judge can leave with "return
// fail(...)".
int fail(const std::string &what) {
    std::fprintf(stderr, "fwsim judge: %s\n", what.c_str());
    return kNotWritten;
}

// stat follows links, so a link whose target is gone counts as absent, as does any path that stat
// fails on.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// When the file cannot be opened, out keeps what the caller had in it; when reading fails midway,
// it holds the part read so far.
bool read_file(const std::string &path, std::string &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A relative link target would be resolved from the directory of the link, so image paths must be
// absolute before take_image links to them. A path that cannot be resolved comes back as given,
// for the later stat to refuse.
std::string absolute(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A tree opened for the model: a kept root as it is, or a scratch device
// of the layout whose partitions and boot areas are the tree's images.
struct Tree {
    Device dev;
    bool kept = false;
    std::string scratch;  // removed with the tree
    Tree() = default;
    // A copy would share scratch, and the first of the two destroyed would remove the directory
    // under the other.
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() {
        // Empty for a kept root, which must outlive the judgement. FTW_DEPTH removes a directory's
        // contents before the directory itself, and FTW_PHYS removes the links as links, so the
        // images they point to stay.
        if (!scratch.empty())
            ::nftw(
                scratch.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
};

// Puts the tree's image file in place of the scratch device's node.
bool take_image(const std::string &image, const std::string &node, std::string &error) {
    // symlink refuses an existing name, so the node goes first; one that was never there is no
    // error.
    if (::unlink(node.c_str()) != 0 && errno != ENOENT) return error = "cannot replace " + node, false;
    if (::symlink(image.c_str(), node.c_str()) != 0)
        return error = "cannot link " + image + ": " + std::strerror(errno), false;
    return true;
}

bool open_tree(const JudgeOptions &o, const std::string &given, Tree &t, std::string &error) {
    const std::string path = absolute(given);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return error = given + " is not a directory", false;
    // This one entry decides the form of the tree; run_judge tests the same path to know which
    // options it must ask for.
    if (exists(path + "/sim/device")) {
        if (!load_device(path, t.dev, error)) return false;
        // Rows are compared by address, so o.layout must point at the very row that load_device
        // finds, not at a copy of it.
        if (&t.dev.row() != o.layout)
            return error = given + " is a device of layout " + t.dev.row().name + ", not " + o.layout->name, false;
        t.kept = true;
        return true;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwsim-judge-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence the writable buffer.
    if (::mkdtemp(&tmpl[0]) == nullptr) return error = "cannot create " + tmpl + ": " + std::strerror(errno), false;
    // Set before build_device, so that the destructor also removes a half-built device when a
    // later step fails.
    t.scratch = tmpl;
    if (!build_device(t.scratch, *o.layout, Faults{}, o.tool, t.dev, error)) return false;
    for (Partition &p : t.dev.partitions) {
        const std::string image = path + "/" + p.name;
        if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return error = given + " has no image " + p.name + " (partition " + p.name + " of layout " +
                           o.layout->name + ")",
                   false;
        if (!take_image(image, p.dev_path, error)) return false;
        // The size is that of the image, which may differ from the layout's. The scratch device's
        // bad blocks say nothing about the image, so they are dropped.
        p.size = static_cast<uint64_t>(st.st_size);
        p.bad_blocks.clear();
        // A NAND with sub-pages says so as its sysfs entry does.
        std::string subpage;
        // The last part of dev_path names the entry: a node ending in "/mtd3" reads
        // sys/class/mtd/mtd3/subpagesize in the tree. Without that file the partition keeps the
        // value build_device gave it.
        if (read_file(path + "/sys/class/mtd/" + p.dev_path.substr(p.dev_path.rfind('/') + 1) + "/subpagesize",
                      subpage))
            p.subpage = static_cast<uint32_t>(std::strtoul(subpage.c_str(), nullptr, 10));
    }
    // A boot area the tree lacks is one the device lacks.
    const StorageTraits &traits = o.layout->traits;
    for (size_t i = 0; i < traits.boot_area_count; ++i) {
        const std::string node = traits.boot_areas[i];
        const std::string image = path + "/" + node.substr(node.rfind('/') + 1);
        // The && binds tighter than the ?:, so the ENOENT test belongs to the unlink alone: a node
        // that is already missing is what is wanted.
        if (exists(image) ? !take_image(image, t.dev.path(node), error)
                          : ::unlink(t.dev.path(node).c_str()) != 0 && errno != ENOENT)
            return error.empty() ? (error = "cannot remove " + t.dev.path(node), false) : false;
    }
    // Runs after build_device, so the tree's tables replace the scratch device's own. They are
    // copied, not linked, and the given tree is left unchanged.
    for (const char *table : {"/etc/parttab", "/etc/imagetab"}) {
        std::string text;
        if (exists(path + table) && (!read_file(path + table, text) || !write_text(t.dev.path(table), text, error)))
            return error.empty() ? (error = "cannot read " + path + table, false) : false;
    }
    return true;
}

// The kept root's record of the run: false with why when it has none.
bool load_record(const Device &dev, std::string &package, std::string &mode, BootReference &ref, std::string &error) {
    const std::string dir = dev.path(kBefore);
    // The reads stop at the first failure, so package and mode may already be filled when this
    // returns false; run_judge has to allow for that.
    if (!read_file(dir + "/package", package) || !read_file(dir + "/mode", mode) ||
        !read_file(dir + "/tables", ref.tables))
        return error = dir + " holds no record of the run (give --before and --package)", false;
    ref.old_bytes.clear();
    DIR *d = ::opendir((dir + "/old").c_str());
    if (d == nullptr) return error = "cannot read " + dir + "/old: " + std::strerror(errno), false;
    for (struct dirent *e; (e = ::readdir(d)) != nullptr;) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string bytes;
        if (!read_file(dir + "/old/" + name, bytes)) {
            ::closedir(d);
            return error = "cannot read " + dir + "/old/" + name, false;
        }
        // The file name is the key, as save_reference wrote it.
        ref.old_bytes[name] = Bytes(std::move(bytes));
    }
    ::closedir(d);
    return true;
}

}  // namespace

bool save_reference(const Device &dev, const BootReference &ref, const std::string &card_copy, bool recovery) {
    std::string error;
    const std::string dir = dev.path(kBefore);
    // The && chain stops at the first failure, so error tells of that one. Making "old" also makes
    // the directory that the three files go into.
    bool ok = make_dirs(dev.root, std::string(kBefore) + "/old", error) &&
              write_text(dir + "/package", card_copy, error) &&
              write_text(dir + "/mode", recovery ? "recovery" : "upgrade", error) &&
              write_text(dir + "/tables", ref.tables, error);
    // Each key becomes a file name under "old", from which load_record rebuilds the map.
    for (auto i = ref.old_bytes.begin(); ok && i != ref.old_bytes.end(); ++i)
        ok = write_text(dir + "/old/" + i->first, i->second.str(), error);
    if (!ok)
        std::fprintf(stderr, "fwsim: cannot keep the record of the run under %s: %s\n", dir.c_str(), error.c_str());
    return ok;
}

int run_judge(const JudgeOptions &o) {
    std::string error;
    // A tree of images needs the device before the run and the package.
    const bool kept = exists(absolute(o.tree) + "/sim/device");
    // Both checks come before open_tree, so a missing option is reported without building a
    // scratch device.
    if (!kept && o.before.empty())
        return fail(o.tree + " is not a kept root: give --before with the device as it was before the run");
    if (!kept && o.package.empty()) return fail(o.tree + " is not a kept root: give --package");
    // Lives to the end of the function, because its scratch directory must still be there when
    // judge_boot looks at the device.
    Tree tree;
    if (!open_tree(o, o.tree, tree, error)) return fail(error);

    std::string package = o.package, mode;
    BootReference saved;
    // A kept root's record; one kept before judge existed has none, and
    // then --before and --package must say it all.
    if (tree.kept && !load_record(tree.dev, package, mode, saved, error)) {
        if (o.before.empty() || o.package.empty()) return fail(error);
        // load_record may have read "recovery" and then failed on the tables; a mode from such a
        // partial record must not decide how the package is taken.
        mode.clear();
    }
    // An explicit package wins over the recorded one, and also replaces whatever a failed
    // load_record left here.
    if (!o.package.empty()) package = o.package;
    struct stat st;
    if (::stat(package.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("package " + package + " is not a readable file");
    // With neither the option nor a record, mode is empty and the package is judged as an upgrade.
    const bool recovery = o.recovery_given ? o.recovery : mode == "recovery";

    BootReference ref;
    std::string before_text;
    if (!o.before.empty()) {
        // The scratch directory of this tree is removed at the end of the block, so everything
        // needed from it is taken into ref here.
        Tree before;
        if (!open_tree(o, o.before, before, error)) return fail(error);
        ref = boot_reference(before.dev, package, recovery);
        before_text = absolute(o.before);
    } else {
        // The tree's own tables name the images; what it held before is
        // the run's record.
        ref = boot_reference(tree.dev, package, recovery);
        // boot_reference has just looked at the device as it is after the run; the tables and old
        // bytes have to be those from before it, or the tree would be compared with itself.
        ref.tables = saved.tables;
        ref.old_bytes = saved.old_bytes;
        before_text = "the run's record in " + tree.dev.path(kBefore);
    }
    const BootJudgement boot = judge_boot(tree.dev, ref);

    std::string text = "judged: " + absolute(o.tree) + " (layout " + o.layout->name + ", " +
                       (tree.kept ? "a kept device root" : "partition images") + ")\n";
    text += "before: " + before_text + "\n";
    text += "package: " + package + (recovery ? " (as the recovery takes it)" : " (as an upgrade takes it)") + "\n";
    text += "next power-on (boot model): " + boot.outcome + "\n";
    for (const std::string &w : boot.why) text += "  " + w + "\n";
    for (const PartState &s : boot.parts) text += "  " + s.part + ": " + s.holds + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);

    // The text is already printed by now, so a JSON file that cannot be written changes the exit
    // status but not the printed judgement.
    if (!o.json.empty()) {
        fwtool::JsonWriter json;
        json.begin_object();
        json.string("tree", absolute(o.tree));
        json.string("layout", o.layout->name);
        json.string("form", tree.kept ? "root" : "images");
        json.string("before", before_text);
        json.string("package", package);
        json.string("mode", recovery ? "recovery" : "upgrade");
        json.begin_object("next_power_on");
        json.string("outcome", boot.outcome);
        json.begin_array("why");
        for (const std::string &w : boot.why) json.string(nullptr, w);
        json.end_array();
        json.begin_object("parts");
        for (const PartState &s : boot.parts) json.string(s.part.c_str(), s.holds);
        json.end_object();
        json.end_object();
        json.end_object();
        if (!write_text_file(o.json, json.text())) return kNotWritten;
    }
    // Zero means that a judgement was made, whatever its outcome; a caller that wants the verdict
    // must read the text or the JSON.
    return 0;
}

}  // namespace fwsim
