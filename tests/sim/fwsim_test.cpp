// SPDX-License-Identifier: MIT
// fwsim end to end: the real program's entry on the simulated eMMC device,
// with the workstation's real pv, dd and shell.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "picture/picture.h"
#include "sim/devices/device.h"
#include "sim/report/inspect.h"
#include "sim/run/events.h"
#include "sim_fixture.h"
#include "support/package_bytes.h"

namespace {

using simtest::Outcome;

constexpr size_t MiB = 1024 * 1024;
// A kernel of a realistic size that ends inside a 512-byte block.
constexpr size_t kKernelSize = 3 * MiB + 123;
// Rounded up to whole blocks: 3 MiB is 6144 blocks and the 123 bytes left over need one more, so
// this is 6145.
constexpr uint32_t kKernelBlocks = (kKernelSize + 511) / 512;

// Each test has its own temporary directory. root is only a path until fwsim lays the device out
// there, and kernel stays empty until package() fills it.
class FwsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        if (::access(simtest::kFwpack.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpack is not built";
        if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
        work = fwtest::make_temp_dir("fwsim");
        root = work + "/root";
    }
    void TearDown() override {
        // Setting FWTEST_KEEP to any value leaves the directory in place, so the device's files
        // can be looked at after a run.
        if (!work.empty() && std::getenv("FWTEST_KEEP") == nullptr) fwtest::remove_tree(work);
    }

    // Each call replaces the kernel member, so expect_kernel_written compares with the package
    // made last. The check is an EXPECT because ASSERT macros cannot stand in a function that
    // returns a value.
    std::string package(const std::string &name = "pkg.bin") {
        std::string p = simtest::make_package(work, name, kKernelSize, kernel);
        EXPECT_FALSE(p.empty()) << "fwpack failed";
        return p;
    }
    // The fixed arguments go in front, so a test can pass a second --root of its own, which then
    // takes the place of this one.
    Outcome fwsim(std::vector<std::string> args, const std::string &cwd = "") {
        args.insert(args.begin(), {"recovery", "--root", root});
        return simtest::run(simtest::kFwsim, args, cwd);
    }
    // Reads the whole file, which suits the partitions and sysfs files. The picture memory is read
    // by range instead.
    std::string dev(const std::string &device_path) const { return fwtest::read_file(root + device_path); }
    // The picture memory lies above 2 GiB: read at a 64-bit offset, which a
    // long (fseek) cannot hold on 32-bit ARM.
    std::string picture_memory() const {
        return fwsim::read_range(root + "/dev/mem", fwsim::kPictureAddr, fwsim::kPictureBytes);
    }
    // The shell lines the device ran, as the device spells them.
    std::vector<std::string> shell_lines() const {
        std::vector<std::string> out;
        for (const fwsim::Event &e : fwsim::read_events(root + "/sim/events")) {
            if (e.kind != "system") continue;
            std::string line = e.fields.at(0);
            // Every occurrence is erased, not just the first, as one line can name several rooted
            // paths. With the root gone, "dd of=" + root + "/dev/mmcblk0p2" reads "dd
            // of=/dev/mmcblk0p2".
            for (size_t at; (at = line.find(root)) != std::string::npos;) line.erase(at, root.size());
            out.push_back(line);
        }
        return out;
    }
    // A kind that never happened counts as 0. The comparison adds 1 for each event that matches.
    int count_events(const char *kind) const {
        int n = 0;
        for (const fwsim::Event &e : fwsim::read_events(root + "/sim/events")) n += e.kind == kind;
        return n;
    }
    uint32_t kernel_offset(const std::string &pkg) const {
        fw_meta_header h;
        fw_image_entry images[FW_MAX_IMAGES];
        // Passed by pointer with the array's capacity in it, so it must be set before the call.
        uint32_t n = FW_MAX_IMAGES;
        EXPECT_EQ(fw_get_info(pkg.c_str(), &h, images, &n), 0);
        return images[0].offset;
    }
    // Needs package() to have run first, as an empty kernel would match any partition. The size
    // comes first because dd by default cuts a plain output file off where its data ends, which a
    // real partition would not allow. Only the kernel's own length is compared, since the
    // partition is longer.
    void expect_kernel_written() const {
        std::string part = dev("/dev/mmcblk0p2");
        ASSERT_EQ(part.size(), 16 * MiB) << "the kernel partition kept its size";
        EXPECT_TRUE(part.compare(0, kernel.size(), kernel) == 0) << "kernel bytes equal image 0";
    }

    std::string work, root, kernel;
};

TEST_F(FwsimTest, SuccessfulRecoveryWritesKernelBootBlockAndWipesSnapshot) {
    std::string pkg = package();
    Outcome r = fwsim({"--picture-png", work + "/picture.png", pkg});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("result      0: recovery succeeded"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("rebooted    yes"), std::string::npos);

    expect_kernel_written();
    // Bytes past the new kernel stay as the old kernel left them.
    std::string part = dev("/dev/mmcblk0p2");
    EXPECT_NE(part.find_first_not_of('\0', kernel.size()), std::string::npos);

    // Boot block: entry 1's block count and the mode change, nothing else.
    std::string boot = dev("/dev/mmcblk0boot0").substr(0, 512);
    std::string factory = fwsim::factory_boot_block();
    EXPECT_EQ(simtest::le32_at(boot, 324), kKernelBlocks);
    EXPECT_EQ(static_cast<unsigned char>(boot[448]), 1);
    for (size_t i = 0; i < 512; ++i) {
        if ((i < 324 || i > 327) && i != 448) {
            ASSERT_EQ(boot[i], factory[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(dev("/sys/block/mmcblk0boot0/force_ro"), "1\n") << "boot0 read-only again";

    // Snapshot: first MiB zero, the rest as it was, the size fixed.
    std::string snap = dev("/dev/mmcblk0p4");
    ASSERT_EQ(snap.size(), 32 * MiB);
    EXPECT_EQ(snap.find_first_not_of('\0'), MiB);

    // The upgrade log holds each command the runner ran.
    std::string log = dev("/upgrade.txt");
    std::string pv_line =
        "$ pv -tpreb -s " + std::to_string(kKernelSize) + " | dd of=" + root + "/dev/mmcblk0p2 bs=1M\n";
    std::string wipe_line = "$ dd if=/dev/zero of=" + root + "/dev/mmcblk0p4 bs=512k count=2\n";
    EXPECT_NE(log.find(pv_line), std::string::npos) << log;
    EXPECT_NE(log.find(wipe_line), std::string::npos) << log;

    // The card was powered, found at the first test and mounted.
    EXPECT_EQ(dev("/sys/devices/platform/dw_mmc_sdcard.0/support_card"), "2\n");
    EXPECT_NE(dev("/proc/mounts").find(root + "/dev/mmcblk1p1 " + root + "/mnt/mmc exfat "), std::string::npos);
    EXPECT_EQ(count_events("mdev"), 1);
    EXPECT_EQ(count_events("display"), 0);
    EXPECT_EQ(picture_memory().find_first_not_of('\0'), std::string::npos) << "no picture";

    // The saved picture is a 720 x 480 PNG of the (blank) picture memory.
    fwpicture::Rgba saved;
    std::string error;
    ASSERT_TRUE(fwpicture::read_png_file(work + "/picture.png", saved, error)) << error;
    EXPECT_TRUE(fwpicture::raw_from_rgba(saved, fwsim::kPictureOrder) ==
                fwpicture::raw_from_rgba(fwpicture::rgba_from_raw(picture_memory(), fwsim::kPictureOrder),
                                         fwsim::kPictureOrder));
}

// What one fault must leave behind. The kernel and the snapshot have separate flags because a run
// can fail between the two writes.
struct FaultCase {
    const char *name;
    std::vector<std::string> options;
    int exit_status;
    const char *result;  // the report's result line starts with this
    int picture;         // display type in the picture memory, 0 none
    bool kernel_written;
    bool snapshot_wiped;
    // A card found at the Nth test takes N calls. 11 is the latest that still succeeds, 12 means
    // the recovery gave up, and 0 means it ended without looking for the card.
    int mdev_calls;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// A class of its own keeps the parameter away from the plain FwsimTest tests, which run once each.
class FwsimFaultTest : public FwsimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FwsimFaultTest, EndsWithItsResultAndPicture) {
    const FaultCase &c = GetParam();
    std::string pkg = package();
    std::vector<std::string> args = c.options;
    args.push_back(pkg);
    Outcome r = fwsim(args);
    EXPECT_EQ(r.status, c.exit_status) << r.output;
    // Only the start of the result is given in a case, so details such as the arguments after
    // "fw_get_info(" are left open.
    EXPECT_NE(r.output.find(std::string("result      ") + c.result), std::string::npos) << r.output;

    std::string mem = picture_memory();
    if (c.picture == 0) {
        EXPECT_EQ(mem.find_first_not_of('\0'), std::string::npos) << "no picture expected";
        EXPECT_EQ(count_events("display"), 0);
    } else {
        // Indexed by display type. Types 0 and 1 have no file here, and their empty entries keep
        // type 2 at index 2.
        static const char *files[] = {"",
                                      "",
                                      "/fw_gui_rimage_card_err.raw",
                                      "/fw_gui_rimage_damaged_fw.raw",
                                      "/fw_gui_rimage_no_fw.raw",
                                      "/fw_gui_rimage_init_fail.raw"};
        // Compared with the device's own file, so the case holds whatever artwork the device was
        // laid out with.
        EXPECT_TRUE(mem == dev(files[c.picture])) << "picture of display type " << c.picture;
        EXPECT_EQ(count_events("display"), 1);
    }
    if (c.kernel_written) {
        expect_kernel_written();
    } else {
        EXPECT_FALSE(dev("/dev/mmcblk0p2").compare(0, kernel.size(), kernel) == 0) << "kernel must not be written";
    }
    std::string snap = dev("/dev/mmcblk0p4");
    // The flag is compared both ways: where no wipe is expected, the first byte that is not zero
    // must lie somewhere other than at exactly 1 MiB.
    EXPECT_EQ(snap.find_first_not_of('\0') == MiB, c.snapshot_wiped) << "snapshot's first MiB zero";
    EXPECT_EQ(count_events("mdev"), c.mdev_calls);
    // Of the cases below only PinStuck starts this way, a run that never gets as far as the
    // reboot. EmptyArgument is refused before the recovery and still expects one.
    bool stopped = std::string(c.result).rfind("stopped", 0) == 0;
    EXPECT_EQ(count_events("reboot"), stopped ? 0 : 1);
}

// Results -2 to -5 go with display types 2 to 5. card-late=11 and card-late=12 stand on the two
// sides of the retry limit. A fail= pattern must pick out one command: "dd if=/dev/zero" matches
// the wipe but not the kernel's "dd of=". SnapshotWipeFails expects a written kernel because the
// kernel goes first. The long name makes a path of 9 + 1015 = 1024 characters before its
// terminator.
INSTANTIATE_TEST_SUITE_P(
    Faults, FwsimFaultTest,
    ::testing::Values(
        FaultCase{"NoCard",
                  {"--fault", "no-card"},
                  1,
                  "-2: recovery failed (card device detection fails.)",
                  2,
                  false,
                  false,
                  12},
        FaultCase{"CardAtEleventhTest", {"--fault", "card-late=11"}, 0, "0: recovery succeeded", 0, true, true, 11},
        FaultCase{"CardAfterEleventhTest", {"--fault", "card-late=12"}, 1, "-2: recovery failed", 2, false, false, 12},
        FaultCase{"CardUnmountable",
                  {"--fault", "card-unmountable"},
                  1,
                  "-2: recovery failed (card mount fails.)",
                  2,
                  false,
                  false,
                  1},
        FaultCase{"PinStuck", {"--fault", "pin-stuck"}, 1, "stopped: pin never cleared", 0, false, false, 0},
        FaultCase{
            "ShortPackage", {"--fault", "short-package"}, 1, "-3: recovery failed (fw_get_info(", 3, false, false, 1},
        FaultCase{
            "NoPackage", {"--arg", "other.bin"}, 1, "-4: recovery failed (There is NO F/W file.", 4, false, false, 1},
        // A bare name that cannot fit the path buffer once joined to the
        // mount point names no file on the card.
        FaultCase{"NameTooLongForThePath",
                  {"--arg", std::string(1015, 'n')},
                  1,
                  "-4: recovery failed (There is NO F/W file.(nnn",
                  4,
                  false,
                  false,
                  0},
        FaultCase{"KernelWriteFails",
                  {"--fault", "fail=pv "},
                  1,
                  "-5: recovery failed (fw_flash_upgrader(): mkfs_func failed (uImage)",
                  5,
                  false,
                  false,
                  1},
        FaultCase{"SnapshotWipeFails",
                  {"--fault", "fail=dd if=/dev/zero"},
                  1,
                  "-5: recovery failed (fw_flash_upgrader(): mkfs_func failed (snapshot)",
                  5,
                  true,
                  false,
                  1},
        // A device without eMMC boot partitions has no block to update.
        FaultCase{"Boot0Missing", {"--fault", "boot0-missing"}, 0, "0: recovery succeeded", 0, true, true, 1},
        // The kernel is in place; a block read in part is not written
        // back, and the old snapshot must not survive the new kernel.
        FaultCase{"Boot0Unreadable", {"--fault", "boot0-unreadable"}, 1, "-5: recovery failed", 5, true, true, 1},
        // The card's copy ends inside the kernel image.
        FaultCase{"PackageCutInsideTheKernel",
                  {"--fault", "short-package=1000"},
                  1,
                  "-3: recovery failed",
                  3,
                  false,
                  false,
                  1},
        FaultCase{"EmptyArgument", {"--arg", ""}, 1, "argument refused before the recovery", 0, false, false, 0}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// A device without eMMC boot partitions is outside the boot model: the
// report says so instead of a verdict beside the recovery's success.
TEST_F(FwsimTest, BootModelSaysADeviceWithoutBootPartitionsIsNotModelled) {
    Outcome r = fwsim({"--fault", "boot0-missing", "--json", work + "/report.json", package()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("result      0: recovery succeeded"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("next power-on (boot model): not modelled\n  the device has no boot partition "
                            "/dev/mmcblk0boot0: the boot model does not model a device without its eMMC boot "
                            "partitions\n"),
              std::string::npos)
        << r.output;
    // No verdict may turn up anywhere else in the output either.
    EXPECT_EQ(r.output.find("bricked"), std::string::npos) << r.output;
    EXPECT_NE(fwtest::read_file(work + "/report.json").find("\"outcome\": \"not modelled\""), std::string::npos);
}

// fail=PATTERN looks at the command lines as the device spells them: the
// device root's own path, in front of every rooted path, matches none.
TEST_F(FwsimTest, FailPatternIsMatchedWithoutTheDeviceRoot) {
    // The kernel's command line holds the root in its paths, so this run would fail if the pattern
    // were matched against the line as it is really run.
    Outcome r = fwsim({"--fault", "fail=" + root, package()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("result      0: recovery succeeded"), std::string::npos) << r.output;
    // A new root is needed because the first run has filled the other one, and fwsim refuses a
    // root that is not empty. This pattern exists only in the device's spelling: in the real line
    // the root stands between "of=" and "/dev".
    r = fwsim({"--root", work + "/root2", "--fault", "fail=of=/dev/mmcblk0p2", package("pkg2.bin")});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("mkfs_func failed (uImage)"), std::string::npos) << r.output;
}

TEST_F(FwsimTest, HostileCardNameIsFlashedAndRunsNothingElse) {
    const std::string name = "pkg 'q\" ;touch canary1; $(touch canary2) `touch canary3` && touch canary4 |x.bin";
    std::string pkg = package(name);
    std::string cwd = work + "/cwd";
    ::mkdir(cwd.c_str(), 0755);
    Outcome r = fwsim({pkg}, cwd);
    ASSERT_EQ(r.status, 0) << r.output;
    expect_kernel_written();
    for (const char *c : {"canary1", "canary2", "canary3", "canary4"}) {
        EXPECT_NE(::access((cwd + "/" + c).c_str(), F_OK), 0) << c << " made in the working directory";
        EXPECT_NE(::access((root + "/" + c).c_str(), F_OK), 0) << c << " made in the device's root";
        EXPECT_NE(::access((root + "/mnt/mmc/" + c).c_str(), F_OK), 0) << c;
    }
    // Exactly the device's lines; the name is in none of them: the kernel
    // reaches pv on its standard input.
    std::vector<std::string> want = {
        "echo 2 > /sys/devices/platform/dw_mmc_sdcard.0/support_card",
        "mdev -s",
        "pv -tpreb -s " + std::to_string(kKernelSize) + " | dd of=/dev/mmcblk0p2 bs=1M",
        "echo 0 > /sys/block/mmcblk0boot0/force_ro",
        "echo 1 > /sys/block/mmcblk0boot0/force_ro",
        "echo 0 > /sys/block/mmcblk0boot0/force_ro",
        "echo 1 > /sys/block/mmcblk0boot0/force_ro",
        "dd if=/dev/zero of=/dev/mmcblk0p4 bs=512k count=2",
    };
    EXPECT_EQ(shell_lines(), want);
}

// The damaged packages of the field on the simulated device. A kernel entry
// that cannot be flashed as it stands is refused before anything is
// written; any other damage is for the upgrader's verification to find
// (the recovery takes no CRC), and the report says what the device holds.
class FwsimDamagedTest : public FwsimTest, public ::testing::WithParamInterface<size_t> {};

// The parameter is an index into damaged_packages(), so the trace adds the package's name to each
// failure.
TEST_P(FwsimDamagedTest, UnusableKernelIsNeverFlashedAndTheReportTellsTheTruth) {
    const fwtest::DamagedPackage d = fwtest::damaged_packages().at(GetParam());
    SCOPED_TRACE(d.name);
    const std::string pkg = work + "/pkg.bin", json_path = work + "/report.json";
    // The bytes go straight to a file without fwpack. The kernel member stays empty, so
    // expect_kernel_written must not be used here.
    fwtest::write_file(pkg, d.bytes);
    Outcome r = fwsim({"--json", json_path, pkg});
    // Expected for every package, whether the recovery then refuses it or flashes it.
    EXPECT_NE(r.output.find("verify      the card's copy FAILS verification in progress mode: " +
                            std::string(d.verify_message)),
              std::string::npos)
        << r.output;
    const std::string boot_before = fwsim::factory_boot_block();
    const std::string boot_after = dev("/dev/mmcblk0boot0").substr(0, 512);
    // A refusal has to show in four places: the result, the picture, the report's line for the
    // kernel partition and the boot block.
    if (d.kernel_unusable) {
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("result      -3: recovery failed (fw_get_info("), std::string::npos) << r.output;
        EXPECT_TRUE(picture_memory() == dev("/fw_gui_rimage_damaged_fw.raw")) << "damaged-firmware picture";
        EXPECT_NE(r.output.find("uImage      raw  16 MiB  unchanged"), std::string::npos) << r.output;
        EXPECT_TRUE(boot_after == boot_before) << "boot block unchanged";
    } else {
        EXPECT_EQ(r.status, 0) << r.output;
        // The number in front of the tag is the image's index, and image 0 is the kernel. A CRC
        // fault in another image, whose message would start with "1:", must not raise the kernel
        // warning.
        const bool kernel_crc_fault = std::string(d.verify_message).rfind("0: [IMG-CRC32]", 0) == 0;
        // Two bools are compared, so a warning without a kernel fault fails just as a missing
        // warning does.
        EXPECT_EQ(r.output.find("the device now holds a kernel that failed its CRC") != std::string::npos,
                  kernel_crc_fault)
            << r.output;
        // The JSON report carries the same warning.
        const std::string json = fwtest::read_file(json_path);
        // This key is there in either case, with true or false, whereas kernel_warning below
        // appears only with a fault.
        EXPECT_NE(json.find(kernel_crc_fault ? "\"kernel_failed_crc\": true" : "\"kernel_failed_crc\": false"),
                  std::string::npos)
            << json;
        EXPECT_EQ(
            json.find("\"kernel_warning\": \"the device now holds a kernel that failed its CRC\"") != std::string::npos,
            kernel_crc_fault)
            << json;
    }
}

// The end of the range is exclusive, so the indexes run from 0 to size - 1. A package added to the
// list gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(Field, FwsimDamagedTest, ::testing::Range<size_t>(0, fwtest::damaged_packages().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name;
                             // gtest accepts only letters, digits and underscores in a test's
                             // name, so "a-b c" becomes "a_b_c". Names that differ only in such
                             // characters would collide. The cast is needed because isalnum is
                             // undefined for a negative char.
                             for (char c : std::string(fwtest::damaged_packages().at(info.param).name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A raw kernel bigger than its partition is refused as damaged firmware
// before a byte of the old kernel is overwritten.
TEST_F(FwsimTest, KernelBiggerThanItsPartitionLeavesTheOldKernelWhole) {
    fwtest::PackageSpec contents;
    // The uImage header adds 64 bytes, so the noise is made 64 shorter and the image comes to 16
    // MiB + 1 = 16777217 bytes, the smallest size that does not fit.
    contents.images = {fwtest::uimage(fwtest::noise(16 * MiB + 1 - 64, 3)), fwtest::noise(300, 4)};
    const std::string pkg = work + "/big.bin";
    fwtest::write_file(pkg, fwtest::package_bytes(contents));
    Outcome r = fwsim({pkg});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("result      -3: recovery failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("image 0 kernel of 16777217 bytes does not fit the 16777216 bytes the device loads"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("uImage      raw  16 MiB  unchanged"), std::string::npos) << r.output;
    // The picture is that of display type 3, the same as for a damaged package.
    EXPECT_TRUE(picture_memory() == dev("/fw_gui_rimage_damaged_fw.raw"));
}

// A plain TEST without the fixture, so it runs even where pv, dd or fwpack is missing: no row gets
// as far as flashing.
TEST(FwsimUsageTest, RefusesWhatItCannotRun) {
    if (std::string why = fwtest::cannot_start(simtest::kFwsim); !why.empty()) GTEST_SKIP() << why;
    std::string dir = fwtest::make_temp_dir("usage");
    // One byte is no package, but the file has to exist so that a row is refused for its options
    // and not for a missing file.
    fwtest::write_file(dir + "/pkg.bin", "x");
    ::mkdir((dir + "/full").c_str(), 0755);
    // An empty file is enough to make the directory count as not empty.
    fwtest::write_file(dir + "/full/file", "");
    // Only --help ends with 0. The other rows cover a missing or unknown command, a missing or
    // surplus package, bad values, options that do not go with the command, and roots that cannot
    // be used.
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{"flash"}, 2},
        {{"recovery"}, 2},
        {{"recovery", dir + "/missing.bin"}, 2},
        {{"recovery", "--fault", "unknown", dir + "/pkg.bin"}, 2},
        {{"recovery", "--fault", "card-late=x", dir + "/pkg.bin"}, 2},
        {{"recovery", "--layout", "ufs", dir + "/pkg.bin"}, 2},
        {{"upgrade"}, 2},
        {{"upgrade", "--arg", "x", dir + "/pkg.bin"}, 2},
        {{"upgrade", "--misorder", "anything", dir + "/pkg.bin"}, 2},
        {{"upgrade", "--fault", "unmountable=uImage", dir + "/pkg.bin"}, 2},
        {{"recovery", "--root", dir + "/full", dir + "/pkg.bin"}, 2},
        {{"recovery", "--root", dir + "/with space", dir + "/pkg.bin"}, 2},
        {{"recovery", dir + "/pkg.bin", dir + "/pkg.bin"}, 2},
    };
    for (const auto &c : cases) {
        Outcome r = simtest::run(simtest::kFwsim, c.args);
        // The rows have no names, so the joined arguments tell which one failed.
        std::string joined;
        for (const std::string &a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined << "\n" << r.output;
    }
    // The help must show the form of the fault that takes a number.
    EXPECT_NE(simtest::run(simtest::kFwsim, {"--help"}).output.find("card-late=N"), std::string::npos);
    fwtest::remove_tree(dir);
}

}  // namespace
