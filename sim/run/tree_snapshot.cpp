// SPDX-License-Identifier: MIT
#include "sim/run/tree_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "os/unique_fd.h"

namespace fwsim {
namespace {

// The read buffers of sparse_copy and restore_file are this long, and chunks_of yields no longer
// piece, so one buffer serves for files of every size.
constexpr size_t kChunk = 1 << 20;

// Takes the reason from errno, so it has to be called straight after the call that failed, before
// another one can overwrite it.
std::string why(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The data regions of an open file of size bytes, as [begin, end) pairs;
// one region over the whole file where the filesystem cannot tell.
std::vector<std::pair<off_t, off_t>> data_regions(int fd, off_t size) {
    // A size below the file's real length is allowed: ends are clamped to it, and data found
    // beyond it gives a pair whose end lies before its begin, which chunks_of turns into no
    // chunks. The seeks move the descriptor's offset, which does no harm because read_at and
    // write_at pass offsets of their own.
    std::vector<std::pair<off_t, off_t>> out;
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            return {{0, size}};
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // With no answer about the next hole, the rest of the file counts as data: more is read,
        // but nothing is missed.
        if (hole < 0) hole = size;
        out.push_back({data, std::min(hole, size)});
        at = hole;
    }
    return out;
}

// The union of two sorted region lists, cut into chunks of at most kChunk.
std::vector<std::pair<off_t, off_t>> chunks_of(std::vector<std::pair<off_t, off_t>> a,
                                               const std::vector<std::pair<off_t, off_t>> &b) {
    // Sorting by start lets one pass merge the two lists. Regions that overlap or just touch
    // become one, so {0, 4096} and {4096, 8192} give {0, 8192} and no byte is handled twice. A
    // merged region of 2.5 MiB then comes out as chunks of 1, 1 and 0.5 MiB.
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    std::vector<std::pair<off_t, off_t>> merged;
    for (const auto &r : a) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    std::vector<std::pair<off_t, off_t>> out;
    for (const auto &r : merged)
        for (off_t at = r.first; at < r.second; at += off_t(kChunk))
            out.push_back({at, std::min<off_t>(r.second, at + off_t(kChunk))});
    return out;
}

// A read that meets the end of the file still succeeds. restore_file needs this when the run
// shortened a file: the missing tail compares as zeros, so just the chunks where the kept copy
// holds other bytes are written back.
bool read_at(int fd, char *buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, n - done, at + off_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            std::memset(buf + done, 0, n - done);  // past the end: what a hole reads
            return true;
        }
        done += size_t(r);
    }
    return true;
}

// A write of 0 bytes counts as a failure, since trying again might loop forever.
bool write_at(int fd, const char *buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, buf + done, n - done, at + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

bool all_zero(const char *buf, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (buf[i] != 0) return false;
    return true;
}

// The tree under dir, each entry's path under root ("" for root) with its
// lstat, parents before children.
bool walk(const std::string &root, const std::string &rel, std::vector<std::pair<std::string, struct stat>> &out,
          std::string &error) {
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return error = why("cannot read the directory", dir), false;
    // The names are gathered and the directory closed before any recursion, so a deep tree does
    // not hold one open descriptor a level.
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string child = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat does not follow links, so a link to a directory is listed as a link and never
        // entered.
        if (::lstat((root + "/" + child).c_str(), &st) != 0)
            return error = why("cannot stat", root + "/" + child), false;
        // The entry goes in before its children do. Callers that remove things go through the list
        // backwards and so find each directory already emptied.
        out.push_back({child, st});
        if (S_ISDIR(st.st_mode) && !walk(root, child, out, error)) return false;
    }
    return true;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool sparse_copy(const std::string &from, const std::string &to, std::string &error) {
    fw::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return error = why("cannot open", from), false;
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return error = why("cannot stat", from), false;
    // Truncating matters when the target exists: chunks of zeros are skipped below, and old bytes
    // would otherwise show through there.
    fw::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
    if (!out) return error = why("cannot create", to), false;
    std::string buf(kChunk, '\0');
    for (const auto &c : chunks_of(data_regions(in.get(), st.st_size), {})) {
        const size_t n = size_t(c.second - c.first);
        if (!read_at(in.get(), &buf[0], n, c.first)) return error = why("cannot read", from), false;
        if (all_zero(buf.data(), n)) continue;
        if (!write_at(out.get(), buf.data(), n, c.first)) return error = why("cannot write", to), false;
    }
    // Skipped chunks at the end leave the file short, and this gives it its full length with a
    // hole as the tail.
    if (::ftruncate(out.get(), st.st_size) != 0) return error = why("cannot size", to), false;
    return true;
}

// Records each entry's lstat and stores its content under store at the same relative path. The
// store is made before the walk, so it must lie outside root or the walk would list it too.
bool TreeSnapshot::take(const std::string &root, const std::string &store, std::string &error,
                        const std::vector<std::string> &read_only) {
    root_ = root;
    store_ = store;
    entries_.clear();
    if (::mkdir(store.c_str(), 0755) != 0 && errno != EEXIST) return error = why("cannot create", store), false;
    std::vector<std::pair<std::string, struct stat>> tree;
    if (!walk(root, "", tree, error)) return false;
    for (const auto &t : tree) {
        const std::string &rel = t.first;
        const struct stat &st = t.second;
        Entry e;
        e.mode = st.st_mode;
        e.size = st.st_size;
        e.ino = st.st_ino;
        e.mtime = st.st_mtim;
        e.ctime = st.st_ctim;
        const std::string live = root + "/" + rel, kept_path = store + "/" + rel;
        if (S_ISDIR(st.st_mode)) {
            // Kept directories get a plain mode; the real one stays in the entry, where recreate
            // finds it.
            if (::mkdir(kept_path.c_str(), 0755) != 0 && errno != EEXIST)
                return error = why("cannot create", kept_path), false;
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t n = ::readlink(live.c_str(), &target[0], target.size());
            if (n < 0) return error = why("cannot read the link", live), false;
            e.link = target.substr(0, size_t(n));
        } else if (S_ISREG(st.st_mode)) {
            // The names in read_only are paths with root cut off, so they begin with a slash,
            // which rel does not.
            const bool only_read = std::find(read_only.begin(), read_only.end(), "/" + rel) != read_only.end();
            // A hard link saves the copy, but both names then share one inode and a write through
            // either changes both. If the link cannot be made, the file is copied and treated like
            // the others.
            e.linked = only_read && ::link(live.c_str(), kept_path.c_str()) == 0;
            if (!e.linked && !sparse_copy(live, kept_path, error)) return false;
        } else {
            continue;  // no fifos or nodes in a simulated device
        }
        entries_[rel] = e;
    }
    return true;
}

std::string TreeSnapshot::kept(const std::string &path_under_root) const { return store_ + path_under_root; }

// Repairs a changed file in place, writing just the chunks that differ, so the cost follows what
// the run changed and not the size of the file.
bool TreeSnapshot::restore_file(const std::string &rel, Entry &e, std::string &error) {
    const std::string live = root_ + "/" + rel, kept_path = store_ + "/" + rel;
    fw::UniqueFd out(::open(live.c_str(), O_RDWR | O_CLOEXEC));
    if (!out) return error = why("cannot open", live), false;
    fw::UniqueFd in(::open(kept_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return error = why("cannot open", kept_path), false;
    struct stat now;
    if (::fstat(out.get(), &now) != 0) return error = why("cannot stat", live), false;
    // Only the chunks where either file has data can differ.
    std::string have(kChunk, '\0'), want(kChunk, '\0');
    const auto live_regions = data_regions(out.get(), std::min(now.st_size, e.size));
    for (const auto &c : chunks_of(live_regions, data_regions(in.get(), e.size))) {
        const size_t n = size_t(c.second - c.first);
        if (!read_at(out.get(), &have[0], n, c.first)) return error = why("cannot read", live), false;
        if (!read_at(in.get(), &want[0], n, c.first)) return error = why("cannot read", kept_path), false;
        if (std::memcmp(have.data(), want.data(), n) == 0) continue;
        if (!write_at(out.get(), want.data(), n, c.first)) return error = why("cannot write", live), false;
        // Counts the whole chunk, even where a single byte of it differed.
        restored_bytes_ += n;
    }
    if (now.st_size != e.size && ::ftruncate(out.get(), e.size) != 0) return error = why("cannot size", live), false;
    if ((now.st_mode & 07777) != (e.mode & 07777)) ::fchmod(out.get(), e.mode & 07777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, e.mtime};
    ::futimens(out.get(), times);
    // ctime cannot be set and the repair has just changed it, so the new value is recorded. With
    // the old one, the next restore would take this file for changed and compare it again.
    if (::fstat(out.get(), &now) != 0) return error = why("cannot stat", live), false;
    e.ino = now.st_ino;
    e.ctime = now.st_ctim;
    e.mtime = now.st_mtim;
    return true;
}

// Expects nothing at the live path and its parent directory in place.
bool TreeSnapshot::recreate(const std::string &rel, Entry &e, std::string &error) {
    const std::string live = root_ + "/" + rel;
    if (S_ISDIR(e.mode)) {
        if (::mkdir(live.c_str(), e.mode & 07777) != 0) return error = why("cannot create", live), false;
        return true;
    }
    if (S_ISLNK(e.mode)) {
        if (::symlink(e.link.c_str(), live.c_str()) != 0) return error = why("cannot create the link", live), false;
        return true;
    }
    if (!sparse_copy(store_ + "/" + rel, live, error)) return false;
    struct stat now;
    if (::lstat(live.c_str(), &now) != 0) return error = why("cannot stat", live), false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, e.mtime};
    ::utimensat(AT_FDCWD, live.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::lstat(live.c_str(), &now);
    // The copy is a new inode. Without recording it, the next restore would see a mismatch and,
    // for a linked entry, fail with an error.
    e.ino = now.st_ino;
    e.ctime = now.st_ctim;
    e.mtime = now.st_mtim;
    restored_bytes_ += uint64_t(e.size);
    return true;
}

// Regular files are judged by inode, size and times alone, so unchanged ones are never opened.
// ctime is among them because a program can set mtime back but not ctime. An entry not marked seen
// by the end of the first pass is made anew in the second.
bool TreeSnapshot::restore(std::string &error) {
    for (auto &kv : entries_) kv.second.seen = false;
    std::vector<std::pair<std::string, struct stat>> tree;
    if (!walk(root_, "", tree, error)) return false;
    // What the run created goes, children first; what it changed comes back.
    for (auto t = tree.rbegin(); t != tree.rend(); ++t) {
        const std::string &rel = t->first;
        const struct stat &st = t->second;
        const std::string live = root_ + "/" + rel;
        auto found = entries_.find(rel);
        // A path that changed kind, say from file to directory, is removed here and stays unseen,
        // so the second pass recreates it as it was.
        const bool same_kind = found != entries_.end() && (found->second.mode & S_IFMT) == (st.st_mode & S_IFMT);
        if (!same_kind) {
            if ((S_ISDIR(st.st_mode) ? ::rmdir(live.c_str()) : ::unlink(live.c_str())) != 0)
                return error = why("cannot remove", live), false;
            continue;
        }
        Entry &e = found->second;
        e.seen = true;
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t n = ::readlink(live.c_str(), &target[0], target.size());
            if (n >= 0 && target.substr(0, size_t(n)) == e.link) continue;
            if (::unlink(live.c_str()) != 0) return error = why("cannot remove", live), false;
            // The wrong link is gone, and clearing the mark hands it to recreate.
            e.seen = false;
        } else if (S_ISREG(st.st_mode) &&
                   (st.st_ino != e.ino || st.st_size != e.size || !same_time(st.st_mtim, e.mtime) ||
                    // A link's count, and so its ctime, changes with every link made.
                    (!e.linked && !same_time(st.st_ctim, e.ctime)))) {
            // A write to a linked file reached the kept name as well, so there may be no old bytes
            // to put back.
            if (e.linked) return error = live + " was changed by the run, which was to only read it", false;
            if (!restore_file(rel, e, error)) return false;
        }
    }
    // What the run removed comes back, parents first.
    for (auto &kv : entries_)
        if (!kv.second.seen && !recreate(kv.first, kv.second, error)) return false;
    return true;
}

// Removes what it can and reports nothing: a path that does not exist gives an empty list.
// Unlinking a kept name that is a hard link leaves the live file in place.
void remove_kept_tree(const std::string &path) {
    std::vector<std::pair<std::string, struct stat>> tree;
    std::string error;
    walk(path, "", tree, error);
    for (auto t = tree.rbegin(); t != tree.rend(); ++t) {
        const std::string p = path + "/" + t->first;
        S_ISDIR(t->second.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
    }
    ::rmdir(path.c_str());
}

}  // namespace fwsim
