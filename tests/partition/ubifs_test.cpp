// SPDX-License-Identifier: MIT
// UBI/UBIFS mounts, unmounts and writes: attach loop, mount retries,
// detaches, commands and messages. mtd-utils cannot reach a real MTD device
// on a workstation, so these sequences are proven with the recording Os;
// a shell stand-in makes the UBI device node appear on attach and vanish
// on detach, as the kernel does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "backend_fixture.h"

namespace {

using parttest::BackendTest;
using parttest::expand;
using parttest::fed;
using parttest::Image;
using parttest::kPause;
using parttest::kStamp;
using parttest::sys;
using parttest::TestPart;
using ::testing::HasSubstr;
using ::testing::Not;

// The @NAME@ marks are filled in by calls() from the partition's current fields, so one constant
// serves tests that change the mount point or the node.
const char *const kMount = "mount(@UBI@_0, @MNT@, ubifs, 0xc00, bulk_read,no_chk_data_crc)";
// The log line names the MTD device where the mount call itself gets volume node "_0". The blank
// before the newline belongs to the message, which is compared exactly.
const char *const kMounted = "$ mount(@DEV@, @MNT@, ubifs, 0xc00, bulk_read,no_chk_data_crc) \n";
// The 3 is the number in fs_opt, "/dev/ubi3", set by the fixture: change one and the other has to
// follow.
const std::string kAttach = sys("ubiattach -p @DEV@ -d 3");
const std::string kDetach = sys("ubidetach -p @DEV@ 2>/dev/null");
const std::string kErase = sys("flash_erase @DEV@ 0 0");
// The "-f -" makes ubiformat read the image from standard input; -S tells it the length, which a
// pipe cannot.
const std::string kFormatImage = fed("ubiformat @DEV@ -f - -S 1000");

// A UBIFS partition whose mount point exists but whose UBI node does not. A test chooses how the
// node comes about: attached() puts it there at once, simulate_ubi() lets the attach command make
// it, and with neither it stays missing.
class UbifsTest : public BackendTest {
protected:
    UbifsTest() {
        part.fs_type = FS_TYPE_UBIFS;
        part.fs_opt = root.path("/dev/ubi3");
        part.mount_point = root.path("/mnt/root");
        root.mkdirs("/mnt/root");
    }
    // The marks are replaced from part at the time of the call, so a test sets its fields first.
    // An unset mount point or node becomes an empty string instead of throwing. Messages go
    // through here too, as a list of one whose element [0] is taken.
    std::vector<std::string> calls(std::vector<std::string> expected) {
        return expand(std::move(expected), {{"@DEV@", part.dev_path},
                                            {"@MNT@", part.mount_point.value_or("")},
                                            {"@UBI@", part.fs_opt.value_or("")},
                                            {"@PKG@", package}});
    }
    // ubiattach makes the node appear, ubidetach makes it vanish.
    void simulate_ubi() {
        // Commands are still recorded in os.calls; this only supplies their effect and result.
        // Every command succeeds, so a test sees failures only from the node's state or from
        // queued mount results.
        os.shell = [this](const std::string &cmd) {
            // rfind() with position 0 can match at the start only, which makes it a prefix test.
            if (cmd.rfind("ubiattach", 0) == 0) root.write("/dev/ubi3", "");
            if (cmd.rfind("ubidetach", 0) == 0) std::remove(root.path("/dev/ubi3").c_str());
            return 0;
        };
    }
    // An empty regular file is enough to count as the node: with it in place the mount tests
    // expect no pause and no ubiattach.
    void attached() { root.write("/dev/ubi3", ""); }
    // root is a member of the base class and so is built before this initializer uses it.
    TestPart part{"rootfs", root.path("/dev/mtd6")};
};

TEST_F(UbifsTest, MountOfAnAttachedDeviceMountsVolumeZeroAndLogsTheMtdDevice) {
    attached();
    EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), 0);
    // One call and nothing before it: a node that is there already skips the whole attach loop.
    EXPECT_EQ(os.calls, calls({kMount}));
    EXPECT_EQ(log(), kStamp + calls({kMounted})[0]);
    EXPECT_THAT(log(), Not(HasSubstr("_0"))) << "the message names dev_path, not the volume node";
}

TEST_F(UbifsTest, MountDoesNothingWhenUbifsIsAlreadyMountedThere) {
    mounted(*part.fs_opt + "_0", *part.mount_point, "ubifs");
    EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), 0);
    // The test never calls attached(), so an empty list also shows that the mount table is
    // consulted before any attach is tried.
    EXPECT_TRUE(os.calls.empty());
    EXPECT_EQ(log(), "");
}

TEST_F(UbifsTest, MountAttachesAfterAPauseWhenTheNodeIsMissing) {
    simulate_ubi();
    EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), 0);
    // The pause comes before the attach, not after it, and one round is enough once the node
    // appears.
    EXPECT_EQ(os.calls, calls({kPause, kAttach, kMount}));
}

TEST_F(UbifsTest, MountGivesUpAfterThreeAttachesWithoutDetaching) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // Nothing creates the node here, so three rounds of pause and attach pass without a mount. No
    // detach follows, unlike a failure that comes after the node was found.
    EXPECT_EQ(os.calls, calls({kPause, kAttach, kPause, kAttach, kPause, kAttach}));
    EXPECT_THAT(err, HasSubstr(calls({"fw_mount_mtd_ubifs(): ubiattach failed (@DEV@) \n"})[0]));
    EXPECT_EQ(log().find("ubiattach failed"), std::string::npos) << "stderr only";
}

// The results are handed to successive mount calls. Once they are used up a mount succeeds, which
// is why one ENOENT leads to two calls and result 0.
struct MountCase {
    const char *what;
    std::vector<fwtest::Result> results;
    int result;
    int mount_calls;
};

TEST_F(UbifsTest, MountRetriesEnoentFiveTimesThenDetaches) {
    // Eight ENOENT results are queued although five are used: a sixth attempt would fail as well
    // and show up in the call list, so the limit of five is the code's own and not the end of the
    // queue.
    const MountCase cases[] = {
        {"ENOENT once, then mounted", {{-1, ENOENT}}, 0, 2},
        {"ENOENT throughout: five calls", std::vector<fwtest::Result>(8, {-1, ENOENT}), -1, 5},
        {"other errno: one call", {{-1, EINVAL}}, -1, 1},
    };
    for (const MountCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        attached();
        os.mount_results.assign(c.results.begin(), c.results.end());
        std::vector<std::string> expected = parttest::mount_attempts(kMount, c.mount_calls, c.result == 0);
        // Success leaves the UBI device attached for the mounted filesystem; after a failed mount
        // it is released again.
        if (c.result != 0) expected.push_back(kDetach);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(os.calls, calls(expected));
        EXPECT_THAT(err, Not(HasSubstr("mount failed"))) << "a failed mount has no message of its own";
    }
}

TEST_F(UbifsTest, MountCreatesAMissingMountPointAndDetachesWhenThatFails) {
    attached();
    part.mount_point = root.path("/mnt/new");
    EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), 0);
    // The recorded mkdir creates nothing, yet the mount follows: its exit status decides, not a
    // second look at the folder.
    EXPECT_EQ(os.calls, calls({sys("mkdir @MNT@ -p --mode=755"), kMount}));

    reset();
    os.fail_commands("mkdir");
    EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), -1);
    // A failing mkdir skips the mount but not the detach, so the error path gives the UBI device
    // back.
    EXPECT_EQ(os.calls, calls({sys("mkdir @MNT@ -p --mode=755"), kDetach}));
}

TEST_F(UbifsTest, EntriesWithoutAUsableNodeOrMountPointDoNotMount) {
    struct Case {
        const char *what;
        std::optional<std::string> fs_opt, mount_point;
        const char *message;  // names the partition; nullptr for none
    };
    // The long node is the shortest that fails: "/dev/ubi3" has 9 characters, 117 more make 126,
    // and "_0" brings it to 128, which leaves no byte for the terminating zero in a 128-byte name.
    const Case cases[] = {
        {"no mount point", root.path("/dev/ubi3"), std::nullopt, nullptr},
        {"no fs_opt", std::nullopt, root.path("/mnt/root"), "partition rootfs has no UBI device node"},
        // Shorter than "/dev/ubi": no device number behind its 8th character.
        {"short fs_opt", root.path("/dev/u"), root.path("/mnt/root"),
         "partition rootfs has no UBI device number in the UBI device node"},
        // "%s_0" would not fit the device's 128-byte volume node name.
        {"long fs_opt", root.path("/dev/ubi3" + std::string(117, '3')), root.path("/mnt/root"),
         "partition rootfs has a UBI device node too long for its volume node"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        part.fs_opt = c.fs_opt;
        part.mount_point = c.mount_point;
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mount_mtd_ubifs(part.get(), 0), -1);
        std::string err = testing::internal::GetCapturedStderr();
        // The entry is refused before the first pause or attach, so a bad table line has no effect
        // on the device.
        EXPECT_TRUE(os.calls.empty());
        if (c.message) {
            EXPECT_THAT(err, HasSubstr(c.message));
            EXPECT_THAT(log(), HasSubstr(c.message));
        } else {
            // A missing mount point gives -1 without a word; the other cases name the partition on
            // stderr and in the log.
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(UbifsTest, DeviceNumberIsTheDecimalBehindTheEighthCharacter) {
    part.fs_opt = root.path("/dev/ubi12x");
    root.write("/dev/ubi12x", "");
    // A format without an image is used because it attaches, and does so even though the node
    // exists already. Behind "/dev/ubi" the number is read up to the first non-digit: "12x" gives
    // 12.
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), nullptr, nullptr), 0);
    EXPECT_THAT(os.commands(), testing::Contains(calls({"ubiattach -p @DEV@ -d 12"})[0]));
}

// An empty umount or umount2 list means that the call succeeds if it is made.
struct UmountCase {
    const char *what;
    bool mounted;
    std::vector<fwtest::Result> umount, umount2;
    int result;
    std::vector<std::string> calls;
    std::string logged;
};

TEST_F(UbifsTest, UmountDetachesTheUbiDeviceUnlessTheFilesystemStaysMounted) {
    // EBUSY leads to a second try with umount2 and flag 2, MNT_DETACH. If that fails too the
    // filesystem still uses the volume, so ubidetach is left out and the result is -1. With
    // nothing mounted neither an unmount nor a detach is run.
    const UmountCase cases[] = {
        {"nothing mounted", false, {}, {}, 0, {}, ""},
        {"mounted", true, {}, {}, 0, {"umount(@MNT@)", kDetach}, "$ umount(@MNT@), ret=0 \n"},
        {"busy: lazy detach",
         true,
         {{-1, EBUSY}},
         {},
         0,
         {"umount(@MNT@)", "umount2(@MNT@, 2)", kDetach},
         "$ umount(@MNT@), ret=-1 \n$ umount2(@MNT@, MNT_DETACH), ret=0 \n"},
        {"busy and not detachable",
         true,
         {{-1, EBUSY}},
         {{-1, EINVAL}},
         -1,
         {"umount(@MNT@)", "umount2(@MNT@, 2)"},
         "$ umount(@MNT@), ret=-1 \n$ umount2(@MNT@, MNT_DETACH), ret=-1 \n"},
    };
    for (const UmountCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        if (c.mounted) mounted(*part.fs_opt + "_0", *part.mount_point, "ubifs");
        os.umount_results.assign(c.umount.begin(), c.umount.end());
        os.umount2_results.assign(c.umount2.begin(), c.umount2.end());
        EXPECT_EQ(fw_umount_mtd_ubifs(part.get()), c.result);
        EXPECT_EQ(os.calls, calls(c.calls));
        // Every logged line but the detach command's own is an unmount line.
        std::string unmount_lines;
        // Cuts the log into lines, newline included. The step to end + 1 relies on each log line
        // ending in a newline.
        for (size_t at = 0, end; at < log().size(); at = end + 1) {
            end = log().find('\n', at);
            std::string line = log().substr(at, end - at + 1);
            if (line.find("ubidetach") == std::string::npos) unmount_lines += line;
        }
        EXPECT_EQ(unmount_lines, parttest::stamped(calls({c.logged})[0]));
    }
}

TEST_F(UbifsTest, UmountWithoutAMountPointDoesNothing) {
    part.mount_point.reset();
    EXPECT_EQ(fw_umount_mtd_ubifs(part.get()), 0);
    // No mount point means no detach either, and the result is success.
    EXPECT_TRUE(os.calls.empty());
}

// The failing field names the command that is made to fail; an empty string means none.
struct MkfsCase {
    const char *what;
    Image image;
    const char *failing;
    int result;
    std::vector<std::string> calls;
};

TEST_F(UbifsTest, MkfsFormatsWithTheImageOrMakesOneVolumeNamedAfterThePartition) {
    // The five steps of an empty format in order. A case takes the first n as its expected calls:
    // a failing attach gives empty to empty + 3, which is erase, format and the failed attach
    // itself, with nothing after it.
    const std::string empty[] = {kErase, sys("ubiformat @DEV@ -y"), kAttach, sys("ubimkvol @UBI@ -m -N rootfs"),
                                 kDetach};
    // Size 0 is treated like no image at all. A given image needs no attach and no volume step, so
    // its list ends after ubiformat.
    const MkfsCase cases[] = {
        {"image: erase and format, nothing else", Image::given, "", 0, {kErase, kFormatImage}},
        {"no image", Image::none, "", 0, {empty, empty + 5}},
        {"size 0", Image::size_zero, "", 0, {empty, empty + 5}},
        {"failing erase", Image::given, "flash_erase", -1, {kErase}},
        {"failing format with image", Image::given, "ubiformat", -1, {kErase, kFormatImage}},
        {"failing empty format", Image::none, "ubiformat", -1, {empty, empty + 2}},
        {"failing attach", Image::none, "ubiattach", -1, {empty, empty + 3}},
        {"failing make volume leaves the device attached", Image::none, "ubimkvol", -1, {empty, empty + 4}},
    };
    for (const MkfsCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        if (*c.failing) os.fail_commands(c.failing);
        EXPECT_EQ(fw_mkfs_ubifs(part.get(), entry_for(c.image), package_for(c.image)), c.result);
        EXPECT_EQ(os.calls, calls(c.calls));
    }
}

TEST_F(UbifsTest, MkfsNeedsAUsableNodeOnlyToAttach) {
    // Writing an image without mkfs_skip never attaches.
    part.fs_opt.reset();
    // Works with no node at all, since the two calls are the erase and the format.
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), &image, package.c_str()), 0);
    EXPECT_EQ(os.calls.size(), 2u);

    reset();
    // fs_opt is still unset from above, as reset() does not restore the partition's fields.
    // Without an image the volume has to be made, and that needs the node.
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), nullptr, nullptr), -1);
    part.fs_opt = root.path("/dev/u");
    part.mkfs_skip = 1;
    testing::internal::CaptureStderr();
    // With mkfs_skip the old content must be looked at first, which takes an attach. A node
    // without a number therefore fails the step even though an image is given, and nothing is
    // erased.
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), &image, package.c_str()), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fw_mkfs_ubifs(): partition rootfs has no UBI"));
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(UbifsTest, KeptPartitionThatMountsIsLeftUnmountedAndDetached) {
    simulate_ubi();
    part.mkfs_skip = 1;
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), &image, package.c_str()), 0);
    // Two rounds: the first attach and detach only check that the node appears. The detach removes
    // it again, so the mount that follows has to pause and attach anew before it can try the
    // filesystem; then both are undone.
    EXPECT_EQ(os.calls, calls({kAttach, kDetach, kPause, kAttach, kMount, "umount(@MNT@)", kDetach}));
    EXPECT_FALSE(root.exists("/dev/ubi3"));
    EXPECT_EQ(root.read("/proc/mounts"), "");
}

TEST_F(UbifsTest, KeptPartitionWithoutMountPointIsOnlyCheckedForItsNode) {
    simulate_ubi();
    part.mkfs_skip = 1;
    part.mount_point.reset();
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), &image, package.c_str()), 0);
    // With no mount point there is nothing to try a mount on, so a node that appears is enough to
    // keep the content.
    EXPECT_EQ(os.calls, calls({kAttach, kDetach}));
}

TEST_F(UbifsTest, KeptPartitionWhoseNodeNeverAppearsIsWrittenAfterANotice) {
    part.mkfs_skip = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), &image, package.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The detach runs even though no node was seen. It precedes the erase, because an attached MTD
    // device is in use by UBI.
    EXPECT_EQ(os.calls, calls({kAttach, kDetach, kErase, kFormatImage}));
    std::string notice = calls({"mkfs_skip, but @UBI@ not exist, create it! \n"})[0];
    EXPECT_THAT(log(), HasSubstr(kStamp + notice));
    EXPECT_THAT(err, HasSubstr(notice));
}

TEST_F(UbifsTest, KeptPartitionThatDoesNotMountIsWrittenAfterANotice) {
    simulate_ubi();
    part.mkfs_skip = 1;
    // EINVAL is not retried, so one queued result is enough to make the trial mount fail.
    os.mount_results = {{-1, EINVAL}};
    EXPECT_EQ(fw_mkfs_ubifs(part.get(), &image, package.c_str()), 0);
    // The failed trial mount detaches the device before the erase begins. The step still ends with
    // 0, because the image was written in place of the content that did not mount.
    EXPECT_EQ(os.calls, calls({kAttach, kDetach, kPause, kAttach, kMount, kPause, kDetach, kErase, kFormatImage}));
    EXPECT_THAT(log(), HasSubstr(kStamp + calls({"mkfs_skip, but cannot mount (@MNT@), create it! \n"})[0]));
}

}  // namespace
