// SPDX-License-Identifier: MIT
// A power failure at a chosen moment of a simulated run (fwsim --cut).
//
// The moments are the run's storage-changing steps, numbered from 1 in the
// order they happen: each shell command that writes or erases a partition
// or a boot partition (dd of=PARTITION, nandwrite, flash_erase, ubiformat,
// mkfs.ext4, ubimkvol) and each write the module makes itself through
// fw::Os::write_storage (the eMMC boot block). "--cut N" fails the power
// before step N; "--cut N:BYTES" during it, once BYTES bytes of it reached
// the storage; "--cut N:end" right after its last byte reached it.
//
// How a torn step is made: the simulator's own writers (its dd, the NAND
// and UBI tools) count the bytes they write (erases included: an erase
// writes 0xFF) against a budget passed in FWSIM_CUT_BYTES; when it is
// spent they stop in the middle of the write, leave a mark and end, and
// the device's Os ends the run there. mkfs.ext4 is the workstation's own
// tool: its step runs whole and its changes are then kept only for the
// BYTES bytes from the first changed one, the rest put back as they were
// (its writes taken to land in the order of their offsets). The module's
// own write is cut in the Os seam itself.
//
// What a torn write leaves of the unit it was writing when the power
// failed (the tear model, one per kind of storage):
//   - raw NAND, "unreadable" (the default): a page whose program was
//     interrupted reads back as noise, the whole page, whatever share of
//     it had been programmed; "prefix": its programmed bytes read back
//     and the rest stays as it was.
//   - eMMC, "sector" (the default): the card writes whole 512-byte
//     sectors, so a sector holds either its old or its new bytes;
//     "unreadable": the sector in progress reads back as noise.
// A unit that reads back as noise is listed in the device's
// "/sim/unreadable" ("DEVICE OFFSET LENGTH" a line), for the reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/device.h"

namespace fwsim {

// The tear models (above).
enum class NandTear { unreadable, prefix };
enum class EmmcTear { sector, unreadable };
const char *tear_word(NandTear t);
const char *tear_word(EmmcTear t);
// "unreadable" or "prefix" / "sector" or "unreadable"; false for another word.
bool parse_tear(const std::string &word, NandTear &out);
bool parse_tear(const std::string &word, EmmcTear &out);

// The bytes of an "N:end" cut: more than any step writes.
inline constexpr uint64_t kEndOfStep = uint64_t(1) << 62;

struct PowerCut {
    bool active = false;
    int step = 0;        // the storage-changing step, from 1
    bool torn = false;   // during the step (or at its end), not before it
    bool end = false;    // right after the step's last byte (torn, bytes kEndOfStep)
    uint64_t bytes = 0;  // torn: the bytes of the step that reached the storage
    NandTear nand_tear = NandTear::unreadable;
    EmmcTear emmc_tear = EmmcTear::sector;

    std::string text() const;  // as --cut takes it: "N", "N:BYTES" or "N:end"
};

// "N", "N:BYTES" or "N:end", N from 1. False when the text is not such a
// point. The tear models of out are kept.
bool parse_cut(const std::string &text, PowerCut &out);

// The cut in force for the run that is started next (the device's Os,
// in the run's child process, reads it).
void set_power_cut(const PowerCut &cut);
const PowerCut &power_cut();

// The exit status of a run's process when the power failed.
inline constexpr int kExitPowerCut = 4;

// What a tool process learns from its environment in a run.
inline constexpr const char *kCutBytesVariable = "FWSIM_CUT_BYTES";  // the byte budget of a torn step
inline constexpr const char *kCutMarkVariable = "FWSIM_CUT_MARK";    // the file a tool leaves when it cut
inline constexpr const char *kWrittenVariable = "FWSIM_WRITTEN";     // where a tool adds the bytes it wrote
// The tear model of a torn step: the unit a write tears (0 or 1: any
// byte), whether the unit in progress reads back as noise, and the file
// that lists such units.
inline constexpr const char *kTearUnitVariable = "FWSIM_TEAR_UNIT";
inline constexpr const char *kTearNoiseVariable = "FWSIM_TEAR_NOISE";
inline constexpr const char *kUnreadableVariable = "FWSIM_UNREADABLE";
// Where the device lists its units that read back as noise.
inline constexpr const char *kUnreadableList = "/sim/unreadable";

// In a tool: how many of want bytes, to be written at offset, it may
// write before the power fails (all of them outside a torn step). Where
// the cut falls inside this write, the bytes end at a whole tear unit.
uint64_t cut_allowance(uint64_t want, uint64_t offset = 0);
// In a tool, after writing done bytes (of a write of want at offset into
// fd, the device file path): counts them and, once the budget of a torn
// step is spent, leaves the unit in progress as the tear model says
// (noise, listed), leaves the mark and ends the tool as the power failure
// would. Returns otherwise.
void cut_after_write(uint64_t done, uint64_t want, int fd = -1, uint64_t offset = 0, const std::string &path = "");

// The units of the device under root that read back as noise, as
// "/sim/unreadable" lists them.
struct Unreadable {
    std::string device;  // rooted device file
    uint64_t offset = 0, length = 0;
};
std::vector<Unreadable> unreadable_units(const std::string &root);
// True when [offset, offset + length) of the device file holds such a unit.
bool holds_unreadable(const std::vector<Unreadable> &units, const std::string &device, uint64_t offset,
                      uint64_t length);
// Puts noise over [offset, offset + length) of fd and lists it in the file
// (the device's kUnreadableList). False when it cannot.
bool make_unreadable(int fd, const std::string &device, uint64_t offset, uint64_t length, const std::string &list);
// In a tool: [offset, offset + length) of the device file was written
// whole (an erase, a sector's write): the units in it read back again, so
// they leave the list its run names (kUnreadableVariable), if any.
void units_rewritten(const std::string &device, uint64_t offset, uint64_t length);

// The device files that a shell command line writes or erases: the
// partition or boot partition of a dd's "of=", the device operand of
// flash_erase, nandwrite, ubiformat and mkfs.ext4, the MTD partition of
// ubimkvol's UBI device. Empty for a command that changes no storage.
std::vector<std::string> storage_targets(const Device &dev, const std::string &command);
// True when the command's writer is a real tool that cannot be torn from
// inside (mkfs.ext4).
bool torn_from_outside(const std::string &command);
// A command that changes a mounted filesystem or hands files between one
// and the RAM filesystem (cp, mv, mkdir, touch, rm with an operand under
// the mount point of one of the device's partitions, as the device's
// mount table says): the partitions' device files. Such a command is a
// step as a partition's write is, cut before it or after it, never in it.
std::vector<std::string> filesystem_targets(const Device &dev, const std::string &command);

// One storage-changing step of a run, as its events record it.
struct StorageStep {
    int number = 0;
    std::string what;    // the command line, or the module's write
    std::string target;  // the device file (device path)
    uint64_t bytes = 0;  // the bytes it wrote (erases count)
};
// Where the power failed in a run, from its events.
struct CutPoint {
    bool happened = false;
    int step = 0;
    std::string how;   // "before step N" or "during step N, after B of its bytes"
    std::string what;  // the step's command line
};

}  // namespace fwsim
