// SPDX-License-Identifier: MIT
// A simulated device's tree kept as it stood once set up, and put back
// after each run, so that a sweep lays the device out once and not once a
// point.
//
// The simulator's dd, NAND and UBI tools write partition files in place,
// so a hard link would share their writes, and the workstation's
// filesystem may have no copy-on-write clone. So the snapshot is a sparse
// copy of every file beside the tree, with each file's identity (inode,
// size, times); restoring walks the tree, removes what the run created,
// recreates what it removed, and for a file whose identity changed writes
// back only the chunks that differ (holes compared as holes: a partition or
// the physical-memory file stays sparse). Nothing is read whole into
// memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <vector>

namespace fwsim {

class TreeSnapshot {
public:
    // Copies the tree under root into store (a new or empty directory
    // outside root). A file of read_only (paths under root) is kept as a
    // hard link where it can be: a run must leave it as it is. False with
    // error naming the file and the cause.
    bool take(const std::string &root, const std::string &store, std::string &error,
              const std::vector<std::string> &read_only = {});
    // Puts the tree back as it was taken. False with error, also when a run
    // changed a file kept as a link.
    bool restore(std::string &error);
    // The kept copy of a file of the tree (its path under root), for
    // comparisons with the bytes a run left.
    std::string kept(const std::string &path_under_root) const;

    // Bytes written back by the restores so far (for measurements).
    uint64_t restored_bytes() const { return restored_bytes_; }

private:
    struct Entry {
        mode_t mode = 0;
        off_t size = 0;
        ino_t ino = 0;
        struct timespec mtime = {}, ctime = {};
        std::string link;     // a symbolic link's target
        bool linked = false;  // kept as a hard link: never to change
        bool seen = false;
    };
    bool restore_file(const std::string &rel, Entry &e, std::string &error);
    bool recreate(const std::string &rel, Entry &e, std::string &error);

    std::string root_, store_;
    std::map<std::string, Entry> entries_;  // by path under root ("" for root itself)
    uint64_t restored_bytes_ = 0;
};

// Copies the file from to the new file to, holes kept as holes. False with
// error naming the file and the cause.
bool sparse_copy(const std::string &from, const std::string &to, std::string &error);

// Removes a tree (a kept copy), not following links.
void remove_kept_tree(const std::string &path);

}  // namespace fwsim
