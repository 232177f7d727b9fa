// SPDX-License-Identifier: MIT
// The MTD boot loader image table: the flash pre-procedure loads page 63
// of mtd0 into the module's copy, the post-procedure aligns the image
// sizes, sets the loader's fixed bytes and writes the page back; the tail
// word calls go through the registered procedure set.
#include "platform/mtd/mtd_loader_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "os/c_edge.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"
#include "platform/resumed_run.h"

static_assert(sizeof(bld_img_tbl) == fw::kBldTblSize, "bld_img_tbl is the first 512 bytes of the page");
static_assert(offsetof(bld_img_tbl, head) == 0);
static_assert(offsetof(bld_img_tbl, zero_a) == 4);
static_assert(offsetof(bld_img_tbl, ipl_image_size) == fw::kIplSizeOffset);
static_assert(offsetof(bld_img_tbl, fixed_a) == 16);
static_assert(offsetof(bld_img_tbl, pnlbl_image_size) == fw::kPnlblSizeOffset);
static_assert(offsetof(bld_img_tbl, fixed_b) == 28);
static_assert(offsetof(bld_img_tbl, kernel_image_size) == fw::kKernelSizeOffset);
static_assert(offsetof(bld_img_tbl, kept) == 40);
static_assert(offsetof(bld_img_tbl, tail_word) == fw::kTailWordOffset);
static_assert(fw::kIplLength == 0x1F800);

namespace fw {

bld_img_tbl bld_img_tbl_data;
bld_img_tbl *bld_img_tbl_ptr = nullptr;

namespace {

// The loader's fixed bytes around the size words, by offset.
struct FixedBytes {
    size_t offset;
    uint8_t bytes[8];
};
constexpr FixedBytes kFixed[] = {
    {4, {0, 0, 0, 0, 0, 0, 0, 0}},
    {16, {0x01, 0, 0, 0, 0, 0, 0x20, 0x70}},
    {28, {0x59, 0, 0, 0, 0xC0, 0x7F, 0, 0xC0}},
};

void print_sizes(const uint8_t *table) {
    std::printf("> ipl_image_size    = %d\n", static_cast<int>(load_le32(table + kIplSizeOffset)));
    std::printf("> pnlbl_image_size  = %d\n", static_cast<int>(load_le32(table + kPnlblSizeOffset)));
    std::printf("> kernel_image_size = %d\n", static_cast<int>(load_le32(table + kKernelSizeOffset)));
}

void align_table(uint8_t *table) {
    store_le32(table + kIplSizeOffset, page_aligned(load_le32(table + kIplSizeOffset)));
    store_le32(table + kPnlblSizeOffset, page_aligned(load_le32(table + kPnlblSizeOffset)));
    store_le32(table + kKernelSizeOffset, kernel_aligned(load_le32(table + kKernelSizeOffset)));
    for (const FixedBytes &f : kFixed) std::memcpy(table + f.offset, f.bytes, sizeof f.bytes);
}

// Writes the whole page to the scratch file; partial writes continue,
// EINTR is retried. 0 or -1.
int write_page_file(const uint8_t *page) {
    const std::string file = rooted(path::kTmpBldImgTbl);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd) {
        print_log("> open failed (%s) \n", std::strerror(errno));
        return -1;
    }
    size_t done = 0;
    while (done < kNandPageSize) {
        ssize_t n = ::write(fd.get(), page + done, kNandPageSize - done);
        if (n < 0 && errno == EINTR) {
            print_log("> write(): EINTR occured, continue to write. \n");
            continue;
        }
        if (n < 0) {
            print_log("> write() failed (%s) \n", std::strerror(errno));
            return -1;
        }
        // A write that takes nothing would be retried for ever.
        if (n == 0) {
            print_log("> write() of %s stopped at %u of %u bytes \n", file.c_str(), static_cast<unsigned>(done),
                      static_cast<unsigned>(kNandPageSize));
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // nandwrite must not take a page the file system failed to store.
    if (::fdatasync(fd.get()) != 0) {
        print_log("> fdatasync(%s) failed (%s) \n", file.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

// nanddump can exit 0 with less than the IPL in its file (a read cut
// short, a full RAM filesystem): erasing mtd0 then would lose the pages
// not saved. A longer file would program page 63, which the table needs
// erased. So the dump must be exactly the 63 pages.
bool ipl_dump_whole(const std::string &ipl, const std::string &mtd0) {
    struct stat st;
    if (::stat(ipl.c_str(), &st) != 0) {
        print_log("> IPL dump %s of %s unreadable (%s), %s not erased \n", ipl.c_str(), mtd0.c_str(),
                  std::strerror(errno), mtd0.c_str());
        return false;
    }
    if (st.st_size != kIplLength) {
        print_log("> IPL dump %s of %s holds %lld bytes, not %d, %s not erased \n", ipl.c_str(), mtd0.c_str(),
                  static_cast<long long>(st.st_size), kIplLength, mtd0.c_str());
        return false;
    }
    return true;
}

// The page the post-procedure writes from table.
void compose_page(const bld_img_tbl &table, uint8_t *page) {
    bld_img_tbl aligned = table;
    align_table(bytes_of(&aligned));
    std::memset(page, 0xFF, kNandPageSize);
    std::memcpy(page, &aligned, kBldTblSize);
}

}  // namespace

bool loader_table_on_flash(const bld_img_tbl &table, bool any_kernel_size) {
    uint8_t want[kNandPageSize], have[kNandPageSize];
    compose_page(table, want);
    UniqueFd fd(::open(rooted(path::kMtd0).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    const off_t at = static_cast<off_t>(kBldTblPage) * static_cast<off_t>(kNandPageSize);
    if (::pread(fd.get(), have, sizeof have, at) != static_cast<ssize_t>(sizeof have)) return false;
    if (any_kernel_size) std::memcpy(want + kKernelSizeOffset, have + kKernelSizeOffset, 4);
    return std::memcmp(want, have, sizeof have) == 0;
}

int rewrite_ipl() {
    const std::string mtd0 = rooted(path::kMtd0);
    const std::string ipl = rooted(path::kTmpIpl);
    if (run_cmd("nanddump -o -f %s -l %d %s", ipl.c_str(), kIplLength, mtd0.c_str()) != 0) return -1;
    if (!ipl_dump_whole(ipl, mtd0)) return -1;
    if (run_cmd("flash_erase %s 0 0", mtd0.c_str()) != 0) return -1;
    if (run_cmd("nandwrite -p %s %s", mtd0.c_str(), ipl.c_str()) != 0) return -1;
    return 0;
}

void record_kernel_in_table(uint32_t kernel_size) {
    if (bld_img_tbl_ptr == nullptr) return;
    store_le32(bytes_of(bld_img_tbl_ptr) + kKernelSizeOffset, kernel_size);
}

bool loader_table_records_kernel(uint32_t kernel_size) {
    if (bld_img_tbl_ptr == nullptr) return false;
    const uint8_t *loaded = bytes_of(bld_img_tbl_ptr);
    uint8_t table[kBldTblSize];
    std::memcpy(table, loaded, sizeof table);
    align_table(table);
    // The kernel's word as the rewrite would store it; aligning the loaded,
    // already aligned word would add another block.
    store_le32(table + kKernelSizeOffset, kernel_aligned(kernel_size));
    if (std::memcmp(table, loaded, sizeof table) != 0) return false;
    // The page behind the kept 512 bytes: erased, as the rewrite leaves it.
    UniqueFile in(std::fopen(rooted(path::kTmpBldImgTbl).c_str(), "r"));
    if (!in) return false;
    uint8_t page[kNandPageSize];
    if (std::fread(page, 1, sizeof page, in.get()) != sizeof page) return false;
    for (size_t i = kBldTblSize; i < kNandPageSize; ++i)
        if (page[i] != 0xFF) return false;
    return std::memcmp(page, loaded, kBldTblSize) == 0;
}

KernelRoom loader_table_kernel_room(const part_info &kernel, uint32_t *room) {
    if (kernel.fs_type != FS_TYPE_MTD) return KernelRoom::unlimited;
    if (fw_mtd_flash_preproc() != 0) return KernelRoom::unreadable;
    *room = load_le32(bytes_of(&bld_img_tbl_data) + kKernelSizeOffset);
    return KernelRoom::known;
}

namespace {

int mtd_flash_preproc() {
    uint8_t page[fw::kNandPageSize];
    std::memset(page, 0, sizeof page);
    const std::string file = fw::rooted(fw::path::kTmpBldImgTbl);
    if (run_cmd("nanddump -o -f %s -P %d %s", file.c_str(), fw::kBldTblPage, fw::rooted(fw::path::kMtd0).c_str()) != 0)
        return -1;

    fw::UniqueFile in(std::fopen(file.c_str(), "r"));
    if (!in) {
        print_log("> fopen failed (%s) \n", std::strerror(errno));
        return -1;
    }
    errno = 0;  // a file that is merely short reports no stale error
    size_t n = std::fread(page, 1, sizeof page, in.get());
    if (n < sizeof page) {
        print_log("> fread failed (ret=%d, %s) \n", static_cast<int>(n), std::strerror(errno));
        return -1;
    }
    std::memcpy(&fw::bld_img_tbl_data, page, fw::kBldTblSize);
    fw::bld_img_tbl_ptr = &fw::bld_img_tbl_data;
    return 0;
}

int mtd_flash_postproc() {
    if (fw::bld_img_tbl_ptr == nullptr) return 0;
    uint8_t *table = fw::bytes_of(fw::bld_img_tbl_ptr);
    fw::print_sizes(table);
    fw::align_table(table);
    std::puts("> aligned size: ");
    fw::print_sizes(table);
    std::fflush(stdout);

    uint8_t page[fw::kNandPageSize];
    std::memset(page, 0xFF, sizeof page);
    std::memcpy(page, table, fw::kBldTblSize);
    // A programmed page takes no second program before an erase.
    if (fw::resuming_run() && fw::loader_table_on_flash(*fw::bld_img_tbl_ptr, true)) {
        print_log("> page %d of %s already holds this table: not rewritten \n", fw::kBldTblPage,
                  fw::rooted(fw::path::kMtd0).c_str());
        return 0;
    }
    if (fw::write_page_file(page) != 0) return -1;
    // Page 63 must have been erased by the caller (the IPL rewrite).
    return run_cmd("nandwrite -p -P %d %s %s", fw::kBldTblPage, fw::rooted(fw::path::kMtd0).c_str(),
                   fw::rooted(fw::path::kTmpBldImgTbl).c_str()) == 0
               ? 0
               : -1;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_mtd_flash_preproc(void) {
    return fw::c_edge("fw_mtd_flash_preproc", -1, [&] { return fw::mtd_flash_preproc(); });
}

// The directory of the flash_postproc slot is not needed here.
extern "C" FW_API int fw_mtd_flash_postproc(fw_image_entry *) {
    return fw::c_edge("fw_mtd_flash_postproc", -1, [&] { return fw::mtd_flash_postproc(); });
}

extern "C" FW_API int fw_mtd_get_bld_tail(int32_t *tail) {
    return fw::c_edge("fw_mtd_get_bld_tail", -1, [&] {
        if (tail == nullptr) return -1;
        if (fw_proc_flash_preproc() < 0) return -1;
        *tail = static_cast<int32_t>(fw::load_le32(fw::bytes_of(&fw::bld_img_tbl_data) + fw::kTailWordOffset));
        return 0;
    });
}

extern "C" FW_API int fw_mtd_set_bld_tail(int32_t tail) {
    return fw::c_edge("fw_mtd_set_bld_tail", -1, [&] {
        if (fw_proc_flash_preproc() < 0) return -1;
        if (fw::rewrite_ipl() != 0) return -1;
        fw::store_le32(fw::bytes_of(&fw::bld_img_tbl_data) + fw::kTailWordOffset, static_cast<uint32_t>(tail));
        if (fw_proc_flash_postproc(nullptr) < 0) return -1;
        return 0;
    });
}
