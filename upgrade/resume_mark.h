// SPDX-License-Identifier: MIT
// The card's record of a whole upgrade in progress. Before its first
// storage change an upgrade writes a mark beside the package on the SD
// card naming the package (its file name, length and CRC-32); it removes
// the mark after its last change. A recovery that finds a whole mark
// naming the package it was given finishes that upgrade instead of
// flashing the kernel alone. Beside the mark, the hand-over directory
// keeps the files the procedures would otherwise hold only in RAM across
// a write that a power cut can interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw::resume {

// What a mark says of the package it names.
struct PackageId {
    std::string name;  // the file name, without its directory
    uint64_t size = 0;
    uint32_t crc = 0;  // CRC-32 of the whole file, as the module computes image CRCs
};

// Reads the whole package; false with why when it cannot be read.
bool identify(const std::string &package, PackageId &id, std::string &why);

// The mark and the hand-over directory beside package (a path as the
// module uses it, the card's mount point already joined to a bare name).
std::string mark_path(const std::string &package);
std::string handover_dir(const std::string &package);

enum class MarkState {
    none,     // no mark beside the package
    other,    // a mark that is torn or names another package (or another of the same name)
    matches,  // a whole mark naming exactly this package
};

// What the mark beside package says of id.
MarkState read_mark(const std::string &package, const PackageId &id);
// The package a whole mark in dir names, or "" (for tools that replay a
// run on a device tree).
std::string marked_name(const std::string &dir);

// Writes the mark for id through a file of its own, synced, then renamed
// over the mark and the directory synced. False with why.
bool write_mark(const std::string &package, const PackageId &id, std::string &why);
// Removes the mark, then the hand-over directory, each synced away. False
// with why when something stayed.
bool clear_mark(const std::string &package, std::string &why);
// Removes the hand-over directory of an earlier, other upgrade.
void clear_handover(const std::string &package);

// The files the procedures keep in RAM across a write (device paths,
// rooted here): each one in RAM that the hand-over directory lacks is
// copied there and synced (a copy already on the card is the one taken
// before any of this upgrade's writes and stays); false with why when a
// copy fails. restore_handover puts each card copy back in RAM where RAM
// lacks it, for a run that finishes an interrupted one.
bool save_handover(const std::string &package, const char *const *files, size_t count, std::string &why);
// Where the hand-over keeps the RAM file device_path, beside package.
std::string handover_copy(const std::string &package, const char *device_path);
void restore_handover(const std::string &package, const char *const *files, size_t count);

}  // namespace fw::resume
