// SPDX-License-Identifier: MIT
#include "sim/tools/mounts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/shell.h"
#include "package/image_content.h"
#include "sim/tools/dd_tool.h"
#include "sim/tools/tool_dialect.h"

namespace fwsim {
namespace {

// Mounts and unmounts by swapping the mount point for a symbolic link, with the list of mounts
// kept in the device's proc/mounts file. sim_mount reads that table, picks the backing directory
// from the source node, brings a partition's view up to date, places the link and writes the table
// back; sim_umount removes the link and drops the row. A stamp beside each view holds the size and
// time of the partition file it stands for, and decides whether the next mount makes the view
// again. mount_tool puts both behind the command line.
struct Mounted {
    std::string source, target, type;
};

const char *const kRootLine = "rootfs / rootfs rw 0 0\n";

// Parses the first three fields of each line and drops the rest. A missing file gives an empty
// list, that is, nothing mounted.
std::vector<Mounted> read_table(const Device &dev) {
    std::vector<Mounted> out;
    std::ifstream in(dev.path("/proc/mounts"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Mounted m;
        // The rootfs row is left out because write_table puts it back itself; keeping it would add
        // one more on every rewrite.
        if (ls >> m.source >> m.target >> m.type && m.source != "rootfs") out.push_back(m);
    }
    return out;
}

// Rewrites the whole file. The options are fixed text, since read_table does not keep them.
bool write_table(const Device &dev, const std::vector<Mounted> &mounted) {
    std::string text = kRootLine;
    for (const Mounted &m : mounted) text += m.source + " " + m.target + " " + m.type + " rw,noatime,nodiratime 0 0\n";
    std::ofstream out(dev.path("/proc/mounts"), std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

bool is_dir(const std::string &path) {
    struct stat st;
    // lstat, so a symbolic link to a directory does not count as one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dir_empty(const std::string &path) {
    DIR *d = ::opendir(path.c_str());
    // A directory that cannot be opened counts as empty; sim_mount then tries rmdir, which refuses
    // if there is something in it.
    if (!d) return true;
    bool empty = true;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// FTW_DEPTH visits the contents before their directory, so that remove finds it empty. FTW_PHYS
// keeps the walk from following symbolic links, which an extracted filesystem may hold, out of the
// tree.
void remove_tree(const std::string &path) {
    ::nftw(
        path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// When a partition file was last written, as the view's stamp records it.
std::string file_stamp(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    // A file of 4096 bytes modified at 100 s and 5 ns gives "4096 100.5". The nanoseconds are not
    // padded, which is enough for the test for equality in view_current.
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// The stamp lies beside the view directory, not in it, so it does not show at the mount point and
// survives remove_tree.
std::string stamp_path(const Device &dev, const Partition &p) { return dev.fs_dir(p) + ".stamp"; }

bool view_current(const Device &dev, const Partition &p) {
    std::ifstream in(stamp_path(dev, p));
    std::string recorded;
    std::getline(in, recorded);
    // An empty record never matches, so a missing stamp and a missing partition file do not pass
    // for a current view.
    return !recorded.empty() && recorded == file_stamp(p.dev_path);
}

}  // namespace

bool ext4_mountable(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream in(path, std::ios::binary);
    // The ext4 superblock takes the 1024 bytes from offset 1024, so the first 2048 bytes cover it.
    // A shorter file is cut to what was read before the check.
    std::string head(2048, '\0');
    in.read(&head[0], std::streamsize(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    // The superblock as the kernel's mount reads it, against the partition.
    auto checker = fw::content::ext4_checker(static_cast<uint64_t>(st.st_size));
    checker->take(reinterpret_cast<const uint8_t *>(head.data()), head.size());
    return checker->finish().empty();
}

namespace {

// Makes the partition's view its content as the partition file stands.
int refresh_view(const Device &dev, const Partition &p) {
    if (view_current(dev, p)) return 0;
    const std::string view = dev.fs_dir(p);
    // The old view goes first: rdump then extracts into an empty directory, and any other
    // filesystem type starts with no files.
    remove_tree(view);
    if (::mkdir(view.c_str(), 0755) != 0) return -1;
    if (p.fs_type == FS_TYPE_EXT4) {
        if (!ext4_mountable(p.dev_path)) return errno = EINVAL, -1;
        const std::string debugfs = find_real_tool("debugfs", dev.tool_dir);
        if (!debugfs.empty()) {
            // debugfs takes its request as one argument after -R, so "rdump / VIEW" is quoted as a
            // single word.
            const std::string cmd = fw::shell_quote(debugfs.c_str()) + " -R " +
                                    fw::shell_quote(("rdump / " + view).c_str()) + " " +
                                    fw::shell_quote(p.dev_path.c_str()) + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return errno = EINVAL, -1;
        }
        // Without debugfs the filesystem mounts, but shows no files.
    }
    // Stamped last: a failure above leaves the old stamp, which does not match the file, so the
    // next mount tries again.
    stamp_view(dev, p);
    return 0;
}

bool unmountable(const Device &dev, const std::string &source) {
    for (const std::string &s : dev.unmountable)
        if (s == source) return true;
    return false;
}

// The UBI volume node's partition: the node file names its MTD device.
const Partition *volume_partition(const Device &dev, const std::string &node) {
    for (const Partition &p : dev.partitions)
        if (p.fs_type == FS_TYPE_UBIFS && Device::volume_node(p) == node) return &p;
    return nullptr;
}

}  // namespace

void stamp_view(const Device &dev, const Partition &p) {
    // Touches only the stamp, so the view must already hold what the caller wants shown for the
    // file as it stands.
    std::ofstream out(stamp_path(dev, p), std::ios::trunc);
    out << file_stamp(p.dev_path) << "\n";
}

int sim_mount(const Device &dev, const std::string &source, const std::string &target, const std::string &type) {
    if (::access(source.c_str(), F_OK) != 0) return errno = ENOENT, -1;
    std::vector<Mounted> mounted = read_table(dev);
    // Either match is enough: a mount point carries one filesystem, and a source is mounted in one
    // place at a time.
    for (const Mounted &m : mounted)
        if (m.target == target || m.source == source) return errno = EBUSY, -1;
    std::string backing, wanted;
    const Partition *part = nullptr;
    if (source == dev.card_node) {
        // The card has no partition, so part stays null and no view is made: the link leads
        // straight to the card's directory.
        backing = dev.card_dir;
        wanted = "exfat";
    } else if (const Partition *p = dev.by_dev_path(source); p && p->fs_type == FS_TYPE_EXT4) {
        part = p;
        wanted = "ext4";
    } else if (const Partition *v = volume_partition(dev, source)) {
        part = v;
        wanted = "ubifs";
    } else {
        return errno = EINVAL, -1;  // no filesystem the kernel knows
    }
    if (unmountable(dev, source) || type != wanted) return errno = EINVAL, -1;
    if (!is_dir(target)) return errno = ::access(target.c_str(), F_OK) == 0 ? ENOTDIR : ENOENT, -1;
    if (part) {
        // Done before the mount point is touched, so a view that cannot be made leaves the target
        // as it was.
        if (refresh_view(dev, *part) != 0) return -1;
        backing = dev.fs_dir(*part);
    }
    // What the mount point held is covered while the filesystem is mounted.
    if (!dir_empty(target)) {
        if (::rename(target.c_str(), (target + ".sim-covered").c_str()) != 0) return -1;
    } else if (::rmdir(target.c_str()) != 0) {
        return -1;
    }
    if (::symlink(backing.c_str(), target.c_str()) != 0) {
        // Saved because mkdir may overwrite the errno of the failed symlink.
        int err = errno;
        ::mkdir(target.c_str(), 0755);
        return errno = err, -1;
    }
    mounted.push_back({source, target, type});
    write_table(dev, mounted);
    return 0;
}

int sim_umount(const Device &dev, const std::string &target) {
    std::vector<Mounted> mounted = read_table(dev);
    for (auto it = mounted.begin(); it != mounted.end(); ++it) {
        // Found by mount point only; a source node given here ends in EINVAL.
        if (it->target != target) continue;
        ::unlink(target.c_str());
        const std::string covered = target + ".sim-covered";
        // The link is already gone, since a directory cannot be renamed onto it. With nothing
        // covered the rename fails, and an empty directory is made as the mount point.
        if (::rename(covered.c_str(), target.c_str()) != 0) ::mkdir(target.c_str(), 0755);
        // The erase invalidates the iterator, so the loop must not go on after it.
        mounted.erase(it);
        write_table(dev, mounted);
        return 0;
    }
    return errno = EINVAL, -1;
}

int mount_tool(const std::string &root, const std::string &name, const std::vector<std::string> &args) {
    ToolArgs a;
    if (!parse_tool_args(name, args, a)) return 1;
    Device dev;
    std::string error;
    if (!load_device(root, dev, error)) return tool_fail(name, "%s", error.c_str());
    if (name == "umount") {
        if (a.operands.size() != 1) return tool_fail(name, "usage: umount DIR");
        if (sim_umount(dev, a.operands[0]) != 0)
            return tool_fail(name, "can't unmount %s: %s", a.operands[0].c_str(), std::strerror(errno));
        return 0;
    }
    if (a.operands.empty() && !a.value('t').given) {
        // As the device's mount: the table.
        std::ifstream in(dev.path("/proc/mounts"));
        std::string line;
        while (std::getline(in, line)) std::printf("%s\n", line.c_str());
        return 0;
    }
    if (a.operands.size() != 2 || !a.value('t').given)
        return tool_fail(name, "usage: mount -t TYPE [-o OPTIONS] DEV DIR (the device's fstab is not used)");
    if (sim_mount(dev, a.operands[0], a.operands[1], a.value('t').text) != 0)
        return tool_fail(name, "mounting %s on %s failed: %s", a.operands[0].c_str(), a.operands[1].c_str(),
                         std::strerror(errno));
    return 0;
}

}  // namespace fwsim
