// SPDX-License-Identifier: MIT
// The card's mark of a whole upgrade in progress: it names one package
// exactly, a torn or foreign mark names none, and the hand-over beside it
// keeps the first copy of each RAM file until the mark is cleared.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/device_root.h"
#include "upgrade/resume_mark.h"
#include "upgrade/tool_check.h"

namespace {

using fw::resume::MarkState;

struct Card {
    fwtest::DeviceRoot root;  // sets the device root for the hand-over's RAM side
    std::string package = root.path("/mnt/mmc/pkg.bin");
    fw::resume::PackageId id;
    Card() {
        root.write("/mnt/mmc/pkg.bin", "package bytes");
        std::string why;
        EXPECT_TRUE(fw::resume::identify(package, id, why)) << why;
    }
    std::string mark() const { return root.read("/mnt/mmc/fw_upgrade.mark"); }
};

TEST(ResumeMark, NamesItsPackageByNameLengthAndCrc) {
    Card card;
    EXPECT_EQ(card.id.name, "pkg.bin");
    EXPECT_EQ(card.id.size, 13u);
    EXPECT_EQ(fw::resume::read_mark(card.package, card.id), MarkState::none);
    std::string why;
    ASSERT_TRUE(fw::resume::write_mark(card.package, card.id, why)) << why;
    EXPECT_EQ(fw::resume::read_mark(card.package, card.id), MarkState::matches);
    EXPECT_EQ(fw::resume::marked_name(card.root.path("/mnt/mmc")), "pkg.bin");
    EXPECT_FALSE(card.root.exists("/mnt/mmc/fw_upgrade.mark.part")) << "the mark's own file was renamed into place";
    ASSERT_TRUE(fw::resume::clear_mark(card.package, why)) << why;
    EXPECT_FALSE(card.root.exists("/mnt/mmc/fw_upgrade.mark"));
}

// Never a resumed run on a package the mark does not name whole.
TEST(ResumeMark, TornOrForeignMarkNamesNoPackage) {
    const struct {
        const char *what;
        std::string (*change)(const std::string &mark);
    } cases[] = {
        {"cut short", [](const std::string &m) { return m.substr(0, m.size() / 2); }},
        {"without its check line", [](const std::string &m) { return m.substr(0, m.find("check ")); }},
        {"one byte of the CRC changed",
         [](const std::string &m) {
             std::string t = m;
             const size_t at = t.find("crc32 ") + 6;
             t[at] = t[at] == '0' ? '1' : '0';
             return t;
         }},
        {"empty", [](const std::string &) { return std::string(); }},
        {"garbage", [](const std::string &) { return std::string(4096, 'x'); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Card card;
        std::string why;
        ASSERT_TRUE(fw::resume::write_mark(card.package, card.id, why)) << why;
        card.root.write("/mnt/mmc/fw_upgrade.mark", c.change(card.mark()));
        EXPECT_EQ(fw::resume::read_mark(card.package, card.id), MarkState::other);
        EXPECT_EQ(fw::resume::marked_name(card.root.path("/mnt/mmc")), "");
    }
    // Another package of the same name and length.
    Card card;
    std::string why;
    ASSERT_TRUE(fw::resume::write_mark(card.package, card.id, why)) << why;
    card.root.write("/mnt/mmc/pkg.bin", "package bytez");
    fw::resume::PackageId other;
    ASSERT_TRUE(fw::resume::identify(card.package, other, why));
    EXPECT_EQ(fw::resume::read_mark(card.package, other), MarkState::other);
}

TEST(ResumeMark, HandoverKeepsTheFirstCopyUntilTheMarkIsCleared) {
    Card card;
    const char *const files[] = {"/goldname.txt", "/backup/pref/pref_line.backup"};
    card.root.write("/goldname.txt", "gold before the upgrade");
    std::string why;
    ASSERT_TRUE(fw::resume::save_handover(card.package, files, 2, why)) << why;
    EXPECT_EQ(card.root.read("/mnt/mmc/fw_upgrade.handover/goldname.txt"), "gold before the upgrade");
    // A later copy in RAM (read back from a partition the cut may have
    // torn) does not replace the one taken first.
    card.root.write("/goldname.txt", "gold read later");
    card.root.write("/backup/pref/pref_line.backup", "line");
    ASSERT_TRUE(fw::resume::save_handover(card.package, files, 2, why)) << why;
    EXPECT_EQ(card.root.read("/mnt/mmc/fw_upgrade.handover/goldname.txt"), "gold before the upgrade");
    EXPECT_EQ(card.root.read("/mnt/mmc/fw_upgrade.handover/backup+pref+pref_line.backup"), "line");

    // The power failed: RAM is empty; the card's copies come back.
    ::unlink(card.root.path("/goldname.txt").c_str());
    fwtest::remove_tree(card.root.path("/backup"));
    fw::resume::restore_handover(card.package, files, 2);
    EXPECT_EQ(card.root.read("/goldname.txt"), "gold before the upgrade");
    EXPECT_EQ(card.root.read("/backup/pref/pref_line.backup"), "line");

    ASSERT_TRUE(fw::resume::write_mark(card.package, card.id, why)) << why;
    ASSERT_TRUE(fw::resume::clear_mark(card.package, why)) << why;
    EXPECT_FALSE(card.root.exists("/mnt/mmc/fw_upgrade.handover"));
    EXPECT_FALSE(card.root.exists("/mnt/mmc/fw_upgrade.mark"));
}

TEST(ToolCheck, FindsOnlyExecutableFilesOnThePath) {
    fwtest::DeviceRoot root;
    root.write("/a/ubiformat", "#!/bin/sh\n");
    ::chmod(root.path("/a/ubiformat").c_str(), 0755);
    root.write("/b/nanddump", "not executable");
    root.mkdirs("/b/mkfs.ext4");
    const std::string path = root.path("/a") + ":" + root.path("/b");
    const std::vector<std::string> missing =
        fw::upgrade::tools_missing({"ubiformat", "nanddump", "mkfs.ext4", "flash_erase"}, path);
    EXPECT_EQ(missing, (std::vector<std::string>{"nanddump", "mkfs.ext4", "flash_erase"}));
    EXPECT_EQ(fw::upgrade::tools_missing({"ubiformat"}, ""), (std::vector<std::string>{"ubiformat"}));
}

}  // namespace
