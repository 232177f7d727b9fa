// SPDX-License-Identifier: MIT
// What the MTD platform tests share: a raw NAND device under a device root
// with the module's loader table state reset around it, the command lines
// of the table's load, write and IPL rewrite, and the simulated device's
// NAND tools put first on PATH for the tests that need real NAND rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "os/shell.h"
#include "partition/backend_fixture.h"
#include "platform/mtd/mtd_loader_table.h"
#include "support/device_root.h"

namespace mtdtest {

using fwtest::le32_at;
using fwtest::noise;
using Commands = std::vector<std::string>;

inline constexpr size_t kPage = 2048;
inline constexpr size_t kBlock = 128 * 1024;

// The MTD procedure set, for tests that install it without a table.
inline fw_proc_ops mtd_procs = {fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc,
                                fw_mtd_flash_postproc};

// A word as the table stores it.
inline std::string le32(uint32_t v) {
    uint8_t b[4];
    fw::store_le32(b, v);
    return std::string(reinterpret_cast<const char *>(b), 4);
}

// The device root with mounts kept in its mount table, no table loaded
// and no procedure set registered, before and after.
struct MtdDevice {
    fwtest::DeviceRoot root;
    parttest::MountTableOs os{root};

    // Under the recording shell nanddump runs nowhere: the IPL dump it
    // would leave is in place, whole.
    MtdDevice() {
        reset_module();
        stage_ipl(63 * kPage);
    }
    ~MtdDevice() { reset_module(); }
    static void reset_module() {
        std::memset(&fw::bld_img_tbl_data, 0, sizeof fw::bld_img_tbl_data);
        fw::bld_img_tbl_ptr = nullptr;
        fw_proc_current = nullptr;
    }

    std::string path(const std::string &device_path) const { return root.path(device_path); }
    std::string dump_table() const {
        return "nanddump -o -f " + path("/tmp/bld_img_tbl") + " -P 63 " + path("/dev/mtd0");
    }
    std::string write_table() const {
        return "nandwrite -p -P 63 " + path("/dev/mtd0") + " " + path("/tmp/bld_img_tbl");
    }
    Commands rewrite_ipl() const {
        return {"nanddump -o -f " + path("/tmp/ipl") + " -l 129024 " + path("/dev/mtd0"),
                "flash_erase " + path("/dev/mtd0") + " 0 0",
                "nandwrite -p " + path("/dev/mtd0") + " " + path("/tmp/ipl")};
    }
    // Under the recording shell nanddump runs nowhere: the page it would
    // dump is put in place beforehand.
    void stage_dump(const std::string &page) const { root.write("/tmp/bld_img_tbl", page); }
    void stage_ipl(size_t bytes) const { root.write("/tmp/ipl", noise(bytes, 62)); }
    // The page the post-procedure wrote for nandwrite.
    std::string written_page() const { return root.read("/tmp/bld_img_tbl"); }
    std::string module_copy() const { return std::string(reinterpret_cast<const char *>(&fw::bld_img_tbl_data), 512); }

    // Registers the MTD set the way the upgrader does, from a table whose
    // "platform" partition is ubifs.
    std::string platform_line() const {
        return "platform " + path("/dev/mtd4") + " 0 platform.img 0 None ubifs " + path("/dev/ubi1") + " " +
               path("/mnt/platform") + "\n";
    }
    void register_mtd() const {
        root.write("/etc/parttab", platform_line());
        ASSERT_EQ(fw_init_proc_plugin(), 0);
    }
};

// mtd0 of four erase blocks: the IPL in pages 0 to 62, an old table in
// page 63, the rest erased.
struct NandMtd0 {
    std::string ipl = noise(63 * kPage, 62);
    std::string table = noise(512, 63) + std::string(kPage - 512, '\xFF');
    std::string image() const { return ipl + table + std::string(3 * kBlock, '\xFF'); }
};

// The simulated device's nanddump, nandwrite and flash_erase, first on
// PATH for the life of the object: each a script calling the built fwsim.
class SimNandTools {
public:
    static std::string fwsim() { return std::string(FW_BINARY_DIR) + "/sim/fwsim"; }
    static bool available() { return ::access(fwsim().c_str(), X_OK) == 0; }

    SimNandTools() : dir_(fwtest::make_temp_dir("nand")) {
        const std::string fwsim_word = fw::shell_quote(fwsim().c_str());
        for (const char *tool : {"nanddump", "nandwrite", "flash_erase"}) {
            const std::string script = dir_ + "/" + tool;
            fwtest::write_file(script,
                               std::string("#!/bin/sh\nexec ") + fwsim_word + " tool nand " + tool + " \"$@\"\n");
            ::chmod(script.c_str(), 0755);
        }
        const char *p = std::getenv("PATH");
        saved_path_ = p ? p : "/usr/bin:/bin";
        ::setenv("PATH", (dir_ + ":" + saved_path_).c_str(), 1);
    }
    ~SimNandTools() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fwtest::remove_tree(dir_);
    }
    SimNandTools(const SimNandTools &) = delete;
    SimNandTools &operator=(const SimNandTools &) = delete;

private:
    std::string dir_, saved_path_;
};

#define MTDTEST_NEED_SIM_NAND()                                                                         \
    do {                                                                                                \
        if (!mtdtest::SimNandTools::available()) GTEST_SKIP() << "fwsim (the NAND tools) is not built"; \
    } while (0)

}  // namespace mtdtest
