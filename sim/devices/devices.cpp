// SPDX-License-Identifier: MIT
#include "sim/devices/layout.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "config/fs_types.h"
#include "fwupgrade.h"
#include "sim/devices/emmc/emmc_layout.h"
#include "sim/devices/nand/nand_layout.h"

namespace fwsim {
namespace {

// The registry: one line per simulated device; the first is the default.
const LayoutRow *const kRows[] = {
    &emmc::kRow,
    &nand::kRow,
};

// The constant rows, then a test's rows while its TestLayoutRows lives.
std::vector<const LayoutRow *> &rows() {
    // Built from kRows on the first call; every lookup except default_layout sees later changes to
    // it.
    static std::vector<const LayoutRow *> all(std::begin(kRows), std::end(kRows));
    return all;
}

}  // namespace

// The pointer holds only until a TestLayoutRows is made or destroyed, since either changes the
// vector.
const LayoutRow *const *layouts(size_t &count) {
    count = rows().size();
    return rows().data();
}

// Taken from kRows, so test rows cannot change the default.
const LayoutRow &default_layout() { return *kRows[0]; }

// Only the pointers are copied; the rows must outlive this object.
TestLayoutRows::TestLayoutRows(const LayoutRow *const *test_rows, size_t count) {
    rows().insert(rows().end(), test_rows, test_rows + count);
}

// Cuts back to the constant rows, so it also drops rows that another living TestLayoutRows added.
TestLayoutRows::~TestLayoutRows() { rows().resize(std::size(kRows)); }

const FactoryPartition *LayoutRow::find(const std::string &partition) const {
    for (size_t i = 0; i < partition_count; ++i)
        if (partition == partitions[i].name) return &partitions[i];
    return nullptr;
}

// Finds only the faults peculiar to this layout; nullptr for any other key.
const DeviceFault *LayoutRow::own_fault(const std::string &key) const {
    for (size_t i = 0; i < own_fault_count; ++i)
        if (key == own_faults[i].key) return &own_faults[i];
    return nullptr;
}

// The first match wins, so a test row named like a constant row is not found here.
const LayoutRow *layout_by_name(const std::string &name) {
    for (const LayoutRow *r : rows())
        if (name == r->name) return r;
    return nullptr;
}

// Joins the names for a sentence: one gives "a", two "a or b", three "a, b or c".
std::string layout_names() {
    std::string out;
    const std::vector<const LayoutRow *> &all = rows();
    for (size_t i = 0; i < all.size(); ++i)
        out += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + std::string(all[i]->name);
    return out;
}

std::string layout_names(const char *sep) {
    std::string out;
    for (const LayoutRow *r : rows()) out += (out.empty() ? "" : sep) + std::string(r->name);
    return out;
}

// Indexes the table by the number itself, so kFsTypes must stay in the order of the fs_type
// values. A number outside it, such as -1, gives "?".
const char *fs_type_word(int fs_type) {
    return fs_type >= 0 && fs_type < fw::kFsTypeCount ? fw::kFsTypes[fs_type].word : "?";
}

// The way back from fs_type_word; -1 for an unknown word.
int fs_type_of(const std::string &word) {
    for (const fw::FsType &t : fw::kFsTypes)
        if (word == t.word) return t.fs_type;
    return -1;
}

// Returns the error message, or an empty string on success; out is left alone on an error.
std::string parse_compression(const LayoutRow &row, const std::string &text, Compression &out) {
    const size_t eq = text.find('=');
    // Splits at the first '=': "uImage=gzip" gives "uImage" and "gzip". Without one, name is the
    // whole text and the next check refuses it.
    const std::string name = text.substr(0, eq), method = eq == std::string::npos ? "" : text.substr(eq + 1);
    const std::string what = "--compress " + text + ": ";
    if (eq == std::string::npos || (method != "gzip" && method != "lzo"))
        return what + "expected NAME=gzip or NAME=lzo";
    const FactoryPartition *p = row.find(name);
    // Looks in the given row only, so the same text may pass for one layout and fail for another.
    if (p == nullptr) return what + "the " + row.name + " layout has no partition '" + name + "'";
    if (p->fs_type != FS_TYPE_RAW && p->fs_type != FS_TYPE_EXT4)
        return what + "partition '" + name + "' is " + fs_type_word(p->fs_type) +
               ", written as stored: only raw and ext4 "
               "partitions take a compressed image";
    out.partition = name;
    // Only gzip and lzo get this far, so whatever is not gzip is lzo.
    out.word = method == "gzip" ? "GZIP" : "LZO";
    return "";
}

}  // namespace fwsim
