// SPDX-License-Identifier: MIT
// Why a whole upgrade takes its steps in their order: the steps as the
// sequence runs them, whatever the set, then what each procedure set's row
// adds to them. Nothing here names a set: the rows do.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "config/fs_types.h"
#include "platform/platform_rows.h"
#include "upgrade/upgrade_sequence.h"

namespace fw::upgrade {
namespace {

constexpr const char kSteps[] =
    "The steps, and why they come in this order:\n"
    "  1. fw_verify_file in progress mode: nothing is written from a package whose\n"
    "     markers, layout or CRCs are wrong, or (with --project) of another project.\n"
    "  2. fw_init_proc_plugin: the procedure set that the type of the \"platform\"\n"
    "     partition selects (the sets follow the steps).\n"
    "  3. The preflight: every image the plan writes is judged against this device\n"
    "     before anything is written. Its length (decompressed where the partition\n"
    "     is compressed) against the partition's size as the writers learn it, less\n"
    "     the boot loader's first sector, and against the set's special areas; its\n"
    "     kind against the partition's type (ext4: a superblock, ubifs: a UBI\n"
    "     image). Cost: a few KiB of each plain image, and each compressed image\n"
    "     read and unpacked once, stopping one byte past its partition. Any fault\n"
    "     refuses the package, one line per fault.\n"
    "  4. fw_proc_flash_preproc: the set loads its boot table.\n"
    "  5. The partition the set wipes first, where it has one.\n"
    "  6. Every partition of /etc/parttab whose image the package carries (found by\n"
    "     its image name in /etc/imagetab), but the kernel: mkfs pre-procedure, write,\n"
    "     mkfs post-procedure. The set's first partitions come first, the others in\n"
    "     table order; where the set writes its table behind a partition, that\n"
    "     partition and the images only the new table records come last, right\n"
    "     before the table (step 7): until the table is back the device cannot boot.\n"
    "     A package with an image whose record needs a partition it does not carry\n"
    "     is refused before anything is written.\n"
    "  7. Where the set writes its table behind a partition that the package\n"
    "     carries: fw_proc_flash_postproc. The kernel's length is known from the\n"
    "     package, so the table records it too, before the kernel is written: the\n"
    "     boot chain is rewritten once.\n"
    "  8. fw_proc_flash_upgrader with the kernel's entry: writes \"uImage\" and wipes\n"
    "     \"snapshot\"; a set may write its table with the new kernel size itself,\n"
    "     where the table does not record it yet.\n"
    "  9. Where the set writes its table last: fw_proc_flash_postproc, recording\n"
    "     the kernel's own length, then that record checked against the kernel's\n"
    "     whole length, so the boot loader never loads it cut short.\n";

// text wrapped at 80 columns, its first line after first, the others
// after rest.
void wrapped(std::string &out, const std::string &text, const std::string &first, const std::string &rest) {
    // The line starts as its prefix alone, and empty says that no word has followed yet. It keeps
    // a space from being put before the first word, and lets a word too long for the width go out
    // on its own line instead of after a line holding only the prefix.
    std::string line = first;
    size_t at = 0;
    bool empty = true;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        // The last word has no space behind it: it runs to the end of the text, and at then lands
        // past the end, which stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // The 1 is the space before the word. With 74 characters in the line, a word of 5 makes 80
        // and stays, while a word of 6 would make 81 and starts the next line. Lengths are bytes,
        // so a multibyte character counts more than once.
        if (!empty && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line = rest;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // pending here. An empty text gives the first prefix alone.
    out += line + "\n";
}

// The range is tested before the table is indexed, so a type outside it shows as "?" instead of
// reading past the array.
const char *type_word(int fs_type) { return fs_type >= 0 && fs_type < kFsTypeCount ? kFsTypes[fs_type].word : "?"; }

void describe(std::string &out, const PlatformRow &row) {
    const BootTables &t = row.tables;
    wrapped(out,
            std::string(row.name) + " (a \"platform\" partition of type " + type_word(row.fs_type) + "): its " +
                t.what + " on " + t.device + ".",
            "  ", "     ");
    for (size_t i = 0; i < row.first_count; ++i)
        wrapped(out, std::string("First \"") + row.first[i].name + "\": " + row.first[i].why + ".", "     ", "     ");
    if (row.wipe_first != nullptr)
        wrapped(out, std::string("Wiped first (step 5): \"") + row.wipe_first + "\": " + row.wipe_first_why + ".",
                "     ", "     ");
    std::string table = std::string("The ") + t.what + " is written by the flash post-procedure ";
    if (t.postproc == PostprocTime::last)
        table += "last (step 9)";
    else
        table += std::string("behind \"") + (t.trigger ? t.trigger : "?") + "\" (step 7)";
    if (row.postproc_records_kernel != nullptr) table += " with the kernel's length";
    if (t.flash_upgrader_writes) table += ", and by the flash upgrader itself (step 8) where it does not record it yet";
    if (row.cover_kernel != nullptr) table += "; its record of the kernel is then checked";
    wrapped(out, table + ".", "     ", "     ");
    for (size_t i = 0; i < row.recorded_count; ++i) {
        const RecordedImage &r = row.recorded[i];
        if (r.partition == nullptr || r.needs == nullptr) continue;
        wrapped(out,
                std::string("A package with \"") + r.partition + "\" but not \"" + r.needs +
                    "\" is refused: " + (r.why ? r.why : "") + ".",
                "     ", "     ");
    }
    for (size_t i = 0; i < row.area_count; ++i) {
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "%" PRIu64, row.areas[i].capacity);
        wrapped(
            out,
            std::string("\"") + row.areas[i].partition + "\" must fit " + row.areas[i].what + " (" + bytes + " bytes).",
            "     ", "     ");
    }
    if (row.log_handover != nullptr)
        wrapped(out,
                std::string("\"") + row.log_handover +
                    "\" must mount once written: its post-procedure takes the upgrade log over and puts back the "
                    "files saved from the old partition.",
                "     ", "     ");
}

}  // namespace

// Types are taken in ascending order and those without a row are passed over. A row that several
// types select would be described once for each of them.
std::string order_text() {
    std::string out = kSteps;
    out += "The procedure sets, as their rows say:\n";
    // Every set the module knows, by the partition type that selects it.
    for (int fs_type = 0; fs_type < kFsTypeCount; ++fs_type)
        if (const PlatformRow *row = platform_for_type(fs_type)) describe(out, *row);
    return out;
}

}  // namespace fw::upgrade
