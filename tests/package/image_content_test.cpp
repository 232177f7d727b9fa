// SPDX-License-Identifier: MIT
// The content checkers against images made by the real tools (mkimage,
// mkfs.ubifs and ubinize, mkfs.ext4) and the damage a packager or a card
// does to them; every image is fed in pieces of several sizes, since the
// checkers see a stream.
#include "package/image_content.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/device_root.h"
#include "support/run_program.h"

namespace {

using fw::content::Checker;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// fault kind added without a name here. A value that matches no case ends at the "?" below.
const char *kind_name(fw::content::FaultKind k) {
    using K = fw::content::FaultKind;
    switch (k) {
    case K::kernel_short: return "kernel_short";
    case K::kernel_magic: return "kernel_magic";
    case K::kernel_header_crc: return "kernel_header_crc";
    case K::kernel_cut_short: return "kernel_cut_short";
    case K::kernel_too_long: return "kernel_too_long";
    case K::kernel_data_crc: return "kernel_data_crc";
    case K::ubi_empty: return "ubi_empty";
    case K::ubi_partial_block: return "ubi_partial_block";
    case K::ubi_too_many_blocks: return "ubi_too_many_blocks";
    case K::ubi_block: return "ubi_block";
    case K::ubi_more_blocks: return "ubi_more_blocks";
    case K::ubi_no_ubifs: return "ubi_no_ubifs";
    case K::ubifs_superblock: return "ubifs_superblock";
    case K::ubifs_geometry: return "ubifs_geometry";
    case K::ext4_short: return "ext4_short";
    case K::ext4_magic: return "ext4_magic";
    case K::ext4_checksum: return "ext4_checksum";
    case K::ext4_unsound: return "ext4_unsound";
    case K::ext4_too_large: return "ext4_too_large";
    }
    return "?";
}

// Each fault as "KIND: line", so a case can pin the kind a caller acts on
// along with the words a user reads.
std::string joined(const std::vector<fw::content::Fault> &faults) {
    // No faults give an empty string, which is what the tables below expect of a sound image. Each
    // fault ends in a newline, so several stay apart in one verdict.
    std::string all;
    for (const fw::content::Fault &f : faults) all += std::string(kind_name(f.kind)) + ": " + f.text + "\n";
    return all;
}

// The checker's verdict, the same for every piece size.
std::string verdict(const std::function<std::unique_ptr<Checker>()> &make, const std::string &image) {
    // Keeps the verdict of the first piece size as the yardstick for the others and returns it, so
    // a case is judged once even though the image was fed several times.
    std::string first;
    bool have_first = false;
    // 1 MiB passes a whole kernel image in one call. 63 is one byte less than the 64-byte kernel
    // header, so that header is split between calls. 777 divides neither a page nor an erase
    // block, so piece borders drift across the structures.
    for (size_t piece : {size_t(1) << 20, size_t(4096), size_t(777), size_t(63)}) {
        // A checker gathers state from each piece it takes, so every piece size needs a new one.
        std::unique_ptr<Checker> c = make();
        for (size_t at = 0; at < image.size(); at += piece) {
            // The last piece is what remains: 300064 bytes in pieces of 63 end with one of 58. An
            // empty image never enters this loop, so its checker is judged without having taken
            // anything.
            const size_t n = std::min(piece, image.size() - at);
            c->take(reinterpret_cast<const uint8_t *>(image.data()) + at, n);
        }
        const std::string v = joined(c->judge());
        // A flag is needed because an empty verdict is a real result, that of a sound image, and
        // cannot stand for "none yet".
        if (!have_first) {
            first = v;
            have_first = true;
        }
        EXPECT_EQ(v, first) << "pieces of " << piece << " bytes";
    }
    return first;
}

// One row of the kernel and ext4 tables. The damage function gets its own copy of the good image,
// so no row sees what another did to it.
struct Case {
    const char *name;
    std::function<std::string(std::string)> damage;
    const char *fault;          // a part of the fault line, or "" for a sound image
    // Counted from the size of the good image, not of the damaged one: the padded kernel is 305064
    // bytes against a capacity of 300064 and still has to pass.
    uint64_t capacity_cut = 0;  // bytes taken from the capacity
};

// Toggles one bit, so the byte is sure to differ and a CRC over it must too. The assertion needs a
// void function, and on failure it leaves only this helper.
void flip(std::string &s, size_t at) {
    ASSERT_LT(at, s.size());
    s[at] = static_cast<char>(s[at] ^ 0x40);
}

// Each test gets its own directory, removed even after a fatal assertion. The tools run inside it,
// so their commands can use bare file names.
class ImageContentTest : public ::testing::Test {
protected:
    void SetUp() override { dir = fwtest::make_temp_dir("content"); }
    void TearDown() override { fwtest::remove_tree(dir); }
    void need(const char *program) {
        if (!fwtest::have_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    // Returns the bytes of the file the command left behind. A failing command is recorded without
    // stopping the test, so the callers assert the size or content before building cases on it.
    std::string made(const std::string &command, const std::string &out) {
        const fwtest::ProgramRun r = fwtest::run_program("cd " + dir + " && " + command + " 2>&1");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
        return fwtest::read_file(dir + "/" + out);
    }
    std::string dir;
};

TEST_F(ImageContentTest, KernelImages) {
    need("mkimage");
    fwtest::write_file(dir + "/zImage", fwtest::noise(300000, 7));
    const std::string good =
        made("mkimage -A arm -O linux -T kernel -C none -a 0x80008000 -e 0x80008000 -n k -d zImage uImage >/dev/null",
             "uImage");
    // The 64-byte header plus 300000 bytes of data. The sizes in the expected texts and the
    // offsets flipped below rest on this.
    ASSERT_EQ(good.size(), 300064u);
    const std::vector<Case> cases = {
        {"sound", [](std::string s) { return s; }, ""},
        {"exactly at capacity", [](std::string s) { return s; }, "", 0},
        {"one byte over capacity", [](std::string s) { return s; },
         "kernel_too_long: kernel of 300064 bytes does not fit the 300063 bytes", 1},
        {"padding behind the data", [](std::string s) { return s + std::string(5000, '\0'); }, ""},
        {"not a uImage", [](std::string) { return fwtest::noise(4096, 3); },
         "kernel_magic: is not a kernel image: header magic"},
        {"shorter than a header", [](std::string s) { return s.substr(0, 40); },
         "kernel_short: is not a kernel image: 40 bytes, shorter than the 64-byte"},
        {"header CRC",
         [](std::string s) {
             // Byte 40 lies in the header's name field, so the magic and the recorded size stay
             // intact and the header CRC is what fails.
             flip(s, 40);
             return s;
         },
         "kernel_header_crc: kernel header CRC is"},
        {"data CRC",
         [](std::string s) {
             // Far behind the 64-byte header, whose own CRC therefore still matches; just the data
             // CRC can notice.
             flip(s, 200000);
             return s;
         },
         "kernel_data_crc: kernel data CRC is"},
        {"cut short", [](std::string s) { return s.substr(0, 250000); },
         "kernel_cut_short: kernel is cut short: its header records 300000"},
    };
    for (const Case &c : cases) {
        const std::string image = c.damage(good);
        const uint64_t capacity = good.size() - c.capacity_cut;
        const std::string v = verdict([&] { return fw::content::uimage_checker(capacity); }, image);
        // An empty fault text demands an empty verdict. Otherwise the text has to appear somewhere
        // in the verdict, so further faults beside it do not fail the case.
        if (*c.fault)
            EXPECT_NE(v.find(c.fault), std::string::npos) << c.name << ": " << v;
        else
            EXPECT_EQ(v, "") << c.name;
    }
}

TEST_F(ImageContentTest, UbiImagesAgainstTheGeometry) {
    need("mkfs.ubifs");
    need("ubinize");
    made("mkdir -p tree/etc && echo device > tree/etc/hostname", "tree/etc/hostname");
    // Every ubinize run below reads this file, and its image line names rw.ubifs. Each command
    // therefore rebuilds rw.ubifs first, or it would pack the filesystem of the run before.
    fwtest::write_file(dir + "/vol.cfg",
                       "[rw]\nmode=ubi\nimage=rw.ubifs\nvol_id=0\nvol_size=2MiB\nvol_type=dynamic\n"
                       "vol_name=rw\nvol_flags=autoresize\n");
    // This NAND: 2048-byte pages without sub-pages, 128 KiB erase blocks.
    const std::string good = made(
        "mkfs.ubifs -r tree -m 2048 -e 126976 -c 24 -o rw.ubifs && "
        "ubinize -o rw.ubi -m 2048 -p 128KiB vol.cfg",
        "rw.ubi");
    // With 512-byte sub-pages both UBI headers fit in the first page and data starts at 2048, so a
    // logical block holds 131072 - 2048 = 129024 bytes. Without them the headers take two pages,
    // leaving 126976.
    const std::string subpages = made(
        "mkfs.ubifs -r tree -m 2048 -e 129024 -c 24 -o rw.ubifs && "
        "ubinize -o sub.ubi -m 2048 -p 128KiB -s 512 vol.cfg",
        "sub.ubi");
    // The filesystem is made for 129024-byte blocks but packed without sub-pages. The UBI headers
    // thus suit this NAND and the mismatch shows first in the UBIFS superblock.
    const std::string other_leb = made(
        "mkfs.ubifs -r tree -m 2048 -e 129024 -c 24 -o rw.ubifs && "
        "ubinize -o leb.ubi -m 2048 -p 128KiB vol.cfg",
        "leb.ubi");
    ASSERT_FALSE(good.empty());
    // Without this the division below would round down, and the cases at exactly the room and one
    // block short of it would test other limits.
    ASSERT_EQ(good.size() % 131072, 0u);
    const uint64_t blocks = good.size() / 131072;
    struct UbiCase {
        const char *name;
        std::string image;
        fw::content::UbiGeometry geometry;
        const char *fault;
    };
    // Room for 1000 blocks keeps the partition size out of the cases that are about something
    // else.
    const fw::content::UbiGeometry nand = fw::content::ubi_geometry(131072, 2048, 0, 1000);
    std::string ec_crc = good;
    // The four magic bytes at the block's start stay whole, so the header is still recognised and
    // its CRC is what fails.
    flip(ec_crc, 131072 + 9);  // block 1's erase counter
    std::string vid_crc = good;
    flip(vid_crc, 2048 + 13);  // block 0's volume header
    std::string sb = good;
    // The first data block behind the two layout blocks holds LEB 0 of
    // the volume: its superblock's LEB size field.
    flip(sb, 2 * 131072 + 4096 + 37);
    // Rows vary the image, the geometry or both. The made-up images are whole erase blocks long,
    // so that they get past the size check: the magic's 4 bytes and the noise add up to exactly 4
    // blocks.
    const std::vector<UbiCase> cases = {
        {"sound", good, nand, ""},
        {"exactly the blocks the partition has room for", good, fw::content::ubi_geometry(131072, 2048, 0, blocks), ""},
        {"one block more than room", good, fw::content::ubi_geometry(131072, 2048, 0, blocks - 1),
         "ubi_too_many_blocks: takes "},
        {"not whole erase blocks", good.substr(0, good.size() - 1000), nand, "ubi_partial_block: of "},
        {"an erase block over", good + good.substr(0, 131072), fw::content::ubi_geometry(131072, 2048, 0, blocks),
         "the partition has room for"},
        {"magic only", "UBI#" + fwtest::noise(4 * 131072 - 4, 9), nand, "erase-counter header CRC is"},
        {"garbage", fwtest::noise(2 * 131072, 9), nand, "no erase-counter header"},
        {"erase-counter CRC", ec_crc, nand, "ubi_block: erase block 1 (byte 131072): erase-counter header CRC"},
        {"volume header CRC", vid_crc, nand, "volume header CRC is"},
        {"sub-page offsets", subpages, nand,
         "made for VID header offset 512 and data offset 2048; this NAND needs 2048 and 4096"},
        {"256 KiB erase blocks", good, fw::content::ubi_geometry(262144, 2048, 0, 1000),
         "is not a whole number of 262144-byte"},
        {"sub-page image on a sub-page NAND", subpages, fw::content::ubi_geometry(131072, 2048, 512, 1000), ""},
        {"UBIFS for another LEB size", other_leb, nand,
         "ubifs_geometry: UBIFS made for LEB size 129024 and minimum I/O 2048; this NAND's volumes have 126976"},
        // The layout volume's two blocks alone: no volume holds data yet.
        {"no volume written yet", good.substr(0, 2 * 131072), nand,
         "ubi_no_ubifs: holds no volume with a UBIFS superblock"},
        {"nothing at all", "", nand, "ubi_empty: is empty"},
        {"UBIFS superblock damaged", sb, nand, "ubifs_superblock: UBIFS superblock CRC is"},
    };
    for (const UbiCase &c : cases) {
        const std::string v = verdict([&] { return fw::content::ubi_checker(c.geometry); }, c.image);
        if (*c.fault)
            EXPECT_NE(v.find(c.fault), std::string::npos) << c.name << ": " << v;
        else
            EXPECT_EQ(v, "") << c.name;
    }
}

TEST_F(ImageContentTest, Ext4ImagesAgainstTheirPartition) {
    need("mkfs.ext4");
    const std::string good = made("truncate -s 4M rootfs.ext4 && mkfs.ext4 -q -F rootfs.ext4", "rootfs.ext4");
    ASSERT_EQ(good.size(), 4u << 20);
    // The superblock starts at byte 1024 and its magic 0xEF53 sits 56 bytes in, stored low byte
    // first. All other fields stay zero, so the magic matches but nothing it introduces makes
    // sense.
    std::string magic_only(8192, '\0');
    magic_only[1024 + 56] = '\x53';
    magic_only[1024 + 57] = '\xEF';
    std::string flipped = good;
    // The magic is untouched, so the checksum has to catch the change.
    flip(flipped, 1024 + 4);  // the block count
    const std::vector<Case> cases = {
        {"sound, exactly its partition", [](std::string s) { return s; }, ""},
        {"one byte larger than its partition", [](std::string s) { return s; }, "ext4_too_large: ext4 filesystem of ",
         1},
        {"only the magic", [&](std::string) { return magic_only; }, "ext4_unsound: ext4 superblock is not sound"},
        {"a superblock byte changed", [&](std::string) { return flipped; },
         "ext4_checksum: ext4 superblock checksum is"},
        {"no magic",
         [](std::string s) {
             // Turns the low magic byte from 0x53 into 0x13.
             flip(s, 1024 + 56);
             return s;
         },
         "ext4_magic: is not an ext4 filesystem"},
        {"shorter than a superblock", [](std::string s) { return s.substr(0, 1500); },
         "ext4_short: of 1500 bytes is shorter than an ext4 superblock"},
    };
    for (const Case &c : cases) {
        const std::string image = c.damage(good);
        // For the row that cuts one byte this is 4194303, one less than the 4 MiB filesystem
        // needs.
        const uint64_t capacity = good.size() - c.capacity_cut;
        const std::string v = verdict([&] { return fw::content::ext4_checker(capacity); }, image);
        if (*c.fault)
            EXPECT_NE(v.find(c.fault), std::string::npos) << c.name << ": " << v;
        else
            EXPECT_EQ(v, "") << c.name;
    }
}

}  // namespace
