// SPDX-License-Identifier: MIT
// The MTD boot loader image table: load, alignment, fixed bytes and the
// written page under the recording Os; the tail word through the
// registered set; and the write path on a NAND device with real erase and
// program rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mtd_device.h"

namespace {

using mtdtest::Commands;
using mtdtest::kPage;
using mtdtest::le32;
using mtdtest::le32_at;
using mtdtest::MtdDevice;
using mtdtest::noise;

// An old table page with the given sizes in it.
std::string table_page(uint32_t ipl, uint32_t pnlbl, uint32_t kernel) {
    std::string page = noise(kPage, 17);
    page.replace(12, 4, le32(ipl));
    page.replace(24, 4, le32(pnlbl));
    page.replace(36, 4, le32(kernel));
    return page;
}

// Loads page and runs the post-procedure; what it printed goes to out.
int load_and_write(MtdDevice &dev, const std::string &page, std::string *out = nullptr) {
    // The dump has to be staged before the load, because the pre-procedure reads the file that
    // nanddump would have left.
    dev.stage_dump(page);
    // The value -100 keeps a failed load apart from the 0 or -1 of the post-procedure, so a failed
    // assertion in a caller shows which half went wrong.
    if (fw_mtd_flash_preproc() != 0) return -100;
    testing::internal::CaptureStdout();
    int r = fw_mtd_flash_postproc(nullptr);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return r;
}

// The device's constructor leaves the table pointer null, and with no table loaded the
// post-procedure has nothing to align or write. It returns 0 without printing, running a command
// or creating the scratch file, so callers may run it whether or not a load took place.
TEST(MtdLoaderTable, PostProcedureBeforeAnyLoadWritesNothing) {
    MtdDevice dev;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_flash_postproc(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(dev.os.calls.empty());
    EXPECT_FALSE(dev.root.exists("/tmp/bld_img_tbl"));
}

// The ipl and pnlbl sizes go up to whole 2048-byte pages, and 0 stays 0. The kernel size goes up
// to whole 131072-byte blocks and then gains one more block: 0 gives 131072, 131072 gives 262144,
// and 131073 fills two blocks and is stored as 393216.
TEST(MtdLoaderTable, SizesAreRoundedAsTheLoaderReadsThem) {
    struct Case {
        const char *field;
        size_t offset;
        uint32_t size, stored;
    };
    const Case cases[] = {
        {"ipl", 12, 2048, 2048},        {"ipl", 12, 2049, 4096},        {"ipl", 12, 0, 0},
        {"pnlbl", 24, 1, 2048},         {"kernel", 36, 0, 131072},      {"kernel", 36, 1, 262144},
        {"kernel", 36, 131072, 262144}, {"kernel", 36, 131073, 393216},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.size));
        // A new device for each case resets the module's table, so no rounded size carries over
        // from the case before.
        MtdDevice dev;
        std::string page = table_page(0, 0, 0);
        // The other two sizes stay 0, so the checked word can only come from the size under test.
        page.replace(c.offset, 4, le32(c.size));
        ASSERT_EQ(load_and_write(dev, page), 0);
        EXPECT_EQ(le32_at(dev.written_page(), c.offset), c.stored);
        EXPECT_EQ(dev.module_copy(), dev.written_page().substr(0, 512)) << "the copy stays loaded as written";
    }
}

// The page is checked range by range: bytes 0 to 3 and 40 to 511 come from the old table, 4 to 11
// are zeroed, 16 to 23 and 28 to 35 are constants, and the three sizes sit between them at 12, 24
// and 36. Everything after the 512-byte table is 0xFF.
TEST(MtdLoaderTable, WrittenPageIsTheCopyWithTheFixedBytesThenErasedBytes) {
    MtdDevice dev;
    // Each size is one that rounding changes, so the printed lines can show the raw and the
    // aligned value side by side: 2049 becomes 4096, the pnlbl's 1 becomes 2048 and the kernel's 1
    // becomes 262144.
    const std::string old = table_page(2049, 1, 1);
    std::string printed;
    ASSERT_EQ(load_and_write(dev, old, &printed), 0);
    const std::string page = dev.written_page();
    ASSERT_EQ(page.size(), kPage);
    EXPECT_EQ(page.substr(0, 4), old.substr(0, 4));
    EXPECT_EQ(page.substr(4, 8), std::string(8, '\0'));
    // The length 8 is passed explicitly because the literal holds zero bytes; without it the
    // string would end after the first byte.
    EXPECT_EQ(page.substr(16, 8), std::string("\x01\0\0\0\0\0\x20\x70", 8));
    EXPECT_EQ(page.substr(28, 8), std::string("\x59\0\0\0\xC0\x7F\0\xC0", 8));
    EXPECT_EQ(page.substr(40, 468), old.substr(40, 468));
    EXPECT_EQ(page.substr(508, 4), old.substr(508, 4)) << "the tail word is not the post-procedure's";
    // 0xFF is the erased state of NAND, so these 1536 bytes program nothing behind the table.
    EXPECT_EQ(page.substr(512), std::string(kPage - 512, '\xFF'));

    EXPECT_EQ(dev.os.commands(), (Commands{dev.dump_table(), dev.write_table()}));
    EXPECT_EQ(printed,
              "> ipl_image_size    = 2049\n> pnlbl_image_size  = 1\n> kernel_image_size = 1\n"
              "> aligned size: \n"
              "> ipl_image_size    = 4096\n> pnlbl_image_size  = 2048\n> kernel_image_size = 262144\n");
}

// Alignment is done in place on the loaded copy, so it is not repeatable. The size 1 becomes one
// block plus one, 262144; a second run takes that as two full blocks and adds a third, 393216.
// Each load should therefore be followed by a single post-procedure.
TEST(MtdLoaderTable, SecondPostProcedureAddsAnotherKernelBlock) {
    MtdDevice dev;
    ASSERT_EQ(load_and_write(dev, table_page(0, 0, 1)), 0);
    EXPECT_EQ(le32_at(dev.written_page(), 36), 262144u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_flash_postproc(nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(le32_at(dev.written_page(), 36), 393216u);
}

// A load can fail in the command, on opening the dump or on reading it. In each case the table
// pointer stays null and the 512-byte copy stays zero, so a later post-procedure still sees no
// table.
TEST(MtdLoaderTable, FailedLoadKeepsTheModuleState) {
    struct Case {
        const char *what;
        bool dump_fails;
        const char *staged;  // nullptr: no dump file
        size_t staged_size;
        const char *message;  // beyond the runner's own lines
    };
    const Case cases[] = {
        {"nanddump fails", true, "x", kPage, ""},
        {"no dump file", false, nullptr, 0, "> fopen failed (No such file or directory) \n"},
        {"short dump", false, "x", 100, "> fread failed (ret=100, Success) \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MtdDevice dev;
        // The staged dump is a whole page here, so only the exit status of nanddump can make the
        // load fail.
        if (c.dump_fails) dev.os.fail_commands("nanddump");
        // The staged pointer only says whether a file exists; its content is staged_size bytes of
        // 'x'. With 100 bytes the read ends short of the 512-byte table, and errno still says
        // Success because end of file is not an error.
        if (c.staged) dev.stage_dump(std::string(c.staged_size, 'x'));
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_flash_preproc(), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dev.os.commands(), Commands{dev.dump_table()});
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        EXPECT_EQ(fw::bld_img_tbl_ptr, nullptr);
        // The 100 bytes read from the short dump must not show up here: a partial table never
        // reaches the module's copy.
        EXPECT_EQ(dev.module_copy(), std::string(512, '\0'));
    }
}

TEST(MtdLoaderTable, PostProcedureThatCannotWriteTheScratchFileRunsNoNandwrite) {
    struct Case {
        const char *what;
        // Puts something at the scratch path that makes the write fail. It runs after the load,
        // which needs a readable dump at that same path.
        std::function<void(const MtdDevice &)> scratch;
        std::string message;  // with @ for the device root
    };
    const Case cases[] = {
        {"scratch file does not open", [](const MtdDevice &d) { d.root.mkdirs("/tmp/bld_img_tbl"); },
         "> open failed (Is a directory) \n"},
        // The host's /dev/null takes every byte but cannot be synced: the
        // page never reached a medium.
        {"scratch file written but not synced",
         [](const MtdDevice &d) { ASSERT_EQ(::symlink("/dev/null", d.path("/tmp/bld_img_tbl").c_str()), 0); },
         "> fdatasync(@/tmp/bld_img_tbl) failed (Invalid argument) \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MtdDevice dev;
        dev.stage_dump(table_page(0, 0, 0));
        ASSERT_EQ(fw_mtd_flash_preproc(), 0);
        ::unlink(dev.path("/tmp/bld_img_tbl").c_str());
        // The dump was unlinked just before, since neither a directory nor a symlink can be
        // created over an existing file.
        c.scratch(dev);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_flash_postproc(nullptr), -1);
        std::string message = c.message;
        // The case table is built before any device exists, so the root directory is filled in
        // here: "fdatasync(@/tmp/bld_img_tbl)" gets the directory of this case's root in place of
        // the @.
        if (size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, dev.root.dir());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        testing::internal::GetCapturedStdout();
        // The load's dump is the only command, so the table on flash is left alone when its new
        // page could not be stored first.
        EXPECT_EQ(dev.os.commands(), Commands{dev.dump_table()});
    }
}

// Without a registered set both calls return -1 before they touch the device. Once it is
// registered, reading the tail costs one table dump, while setting it runs the whole sequence of
// table dump, IPL rewrite and table write.
TEST(MtdLoaderTable, TailWordCallsNeedTheMtdSetRegistered) {
    MtdDevice dev;
    std::string old = table_page(0, 0, 0);
    old.replace(508, 4, le32(0xCAFE0001));
    dev.stage_dump(old);
    int32_t tail = 0;
    EXPECT_EQ(fw_mtd_get_bld_tail(&tail), -1);
    EXPECT_EQ(fw_mtd_set_bld_tail(5), -1);
    EXPECT_TRUE(dev.os.calls.empty());

    dev.register_mtd();
    EXPECT_EQ(fw_mtd_get_bld_tail(&tail), 0);
    // The word has its top bit set and is negative as int32_t, so it is compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(tail), 0xCAFE0001u);
    EXPECT_EQ(dev.os.commands(), Commands{dev.dump_table()});

    dev.os.calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_set_bld_tail(-2), 0);
    testing::internal::GetCapturedStdout();
    // The table must be dumped first, because the flash_erase in the IPL rewrite clears all of
    // mtd0, page 63 included. The table goes back last, onto the erased page.
    Commands expected{dev.dump_table()};
    for (const std::string &c : dev.rewrite_ipl()) expected.push_back(c);
    expected.push_back(dev.write_table());
    EXPECT_EQ(dev.os.commands(), expected);
    const std::string page = dev.written_page();
    // -2 is stored as its two's complement bit pattern, 0xFFFFFFFE.
    EXPECT_EQ(le32_at(page, 508), 0xFFFFFFFEu);
    // The rest of the table is written in its post-procedure form.
    EXPECT_EQ(le32_at(page, 36), 131072u);
    EXPECT_EQ(page.substr(16, 8), std::string("\x01\0\0\0\0\0\x20\x70", 8));
}

TEST(MtdLoaderTable, SetTailStopsAtTheFirstFailingCommand) {
    struct Case {
        const char *fails;  // pattern of the failing command
        size_t commands;    // how many ran
    };
    // A pattern hits the first command that contains it. "-P 63 " also occurs in the table write,
    // but the dump comes earlier. "nandwrite -p /" matches only the IPL write, where the device
    // path follows -p directly, and "nandwrite -p -P" matches only the table write. The count
    // includes the failing command.
    const Case cases[] = {
        {"-P 63 ", 1}, {"-l 129024", 2}, {"flash_erase", 3}, {"nandwrite -p /", 4}, {"nandwrite -p -P", 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fails);
        MtdDevice dev;
        dev.register_mtd();
        dev.stage_dump(table_page(0, 0, 0));
        dev.os.fail_commands(c.fails);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_set_bld_tail(9), -1);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(dev.os.commands().size(), c.commands);
        // When only the last command fails, the new word may already be in the module's copy, so
        // the copy is checked for the earlier failures alone.
        if (c.commands < 5) {
            EXPECT_NE(le32_at(dev.module_copy(), 508), 9u) << "tail word not set";
        }
    }
}

// nanddump may exit 0 and leave less (or more) than the 63 IPL pages:
// mtd0 is then not erased, and the tail word not written.
TEST(MtdLoaderTable, IplDumpThatIsNotTheWholeIplStopsBeforeTheErase) {
    struct Case {
        const char *what;
        long long bytes;  // of the dump; -1: no file
        std::string why;  // the message's middle
    };
    // The only accepted size is 63 pages of 2048 bytes, 129024 in all; 62 pages give 126976. One
    // byte too many is refused as well as one too few.
    const Case cases[] = {
        {"no dump file", -1, "unreadable (No such file or directory)"},
        {"empty", 0, "holds 0 bytes, not 129024"},
        {"one page short", 62 * kPage, "holds 126976 bytes, not 129024"},
        {"one byte short", 63 * kPage - 1, "holds 129023 bytes, not 129024"},
        {"one byte more: page 63 would be programmed", 63 * kPage + 1, "holds 129025 bytes, not 129024"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MtdDevice dev;
        dev.register_mtd();
        dev.stage_dump(table_page(0, 0, 0));
        if (c.bytes < 0)
            ::unlink(dev.path("/tmp/ipl").c_str());
        else
            dev.stage_ipl(static_cast<size_t>(c.bytes));
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mtd_set_bld_tail(9), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        // Element 0 of the rewrite is the IPL dump. Nothing follows it, so the erase has not run
        // and mtd0 still holds both its IPL and its table.
        EXPECT_EQ(dev.os.commands(), (Commands{dev.dump_table(), dev.rewrite_ipl()[0]}));
        const std::string message = "> IPL dump " + dev.path("/tmp/ipl") + " of " + dev.path("/dev/mtd0") + " " +
                                    c.why + ", " + dev.path("/dev/mtd0") + " not erased \n";
        EXPECT_NE(err.find(message), std::string::npos) << err;
        // The refusal must also be in the upgrade log, not just on stderr.
        EXPECT_NE(dev.root.read("/upgrade.txt").find(message), std::string::npos);
    }
}

// mtd0 as a NAND device file, rewritten through the simulated tools.
class MtdLoaderTableOnNand : public ::testing::Test {
protected:
    void SetUp() override {
        // On a skip the macro returns from SetUp and the test body does not run.
        MTDTEST_NEED_SIM_NAND();
        dev.root.write("/dev/mtd0", mtd0.image());
        // From here on the commands really run and find the simulated tools through PATH.
        dev.os.run_real_shell();
        dev.register_mtd();
    }
    std::string page(size_t n) const { return dev.root.read("/dev/mtd0").substr(n * kPage, kPage); }
    std::string ipl() const { return dev.root.read("/dev/mtd0").substr(0, 63 * kPage); }

    MtdDevice dev;
    mtdtest::NandMtd0 mtd0;
    // Members are destroyed in reverse order, so PATH is restored before the device goes away.
    mtdtest::SimNandTools tools;
};

TEST_F(MtdLoaderTableOnNand, SetTailKeepsTheIplAndRewritesPage63) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_set_bld_tail(0x01020304), 0);
    testing::internal::GetCapturedStdout();
    // Comparing inside EXPECT_TRUE keeps 129024 bytes of binary data out of a failure message.
    EXPECT_TRUE(ipl() == mtd0.ipl);
    const std::string table = page(63);
    EXPECT_TRUE(table.substr(0, 512) == dev.module_copy());
    EXPECT_EQ(le32_at(table, 508), 0x01020304u);
    EXPECT_EQ(table.substr(40, 468), mtd0.table.substr(40, 468));
    EXPECT_EQ(table.substr(512), std::string(kPage - 512, '\xFF'));
}

// A NAND page can be programmed only after an erase, and an erase takes the whole block. Page 63
// shares its 128 KiB block with IPL pages 0 to 62, so the table cannot be replaced without
// rewriting the IPL too. The post-procedure alone meets the old table and fails, changing nothing.
TEST_F(MtdLoaderTableOnNand, TableWrittenWithoutTheIplRewriteIsRefused) {
    ASSERT_EQ(fw_mtd_flash_preproc(), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mtd_flash_postproc(nullptr), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("page 63 is not erased"), std::string::npos) << err;
    EXPECT_TRUE(page(63) == mtd0.table);
    EXPECT_TRUE(ipl() == mtd0.ipl);
}

}  // namespace
