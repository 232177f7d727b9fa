// SPDX-License-Identifier: MIT
// ext4 mounts, unmounts and writes: the exact mount calls, retries, pauses,
// commands and messages, proven with the recording Os.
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

// Drives fw_mount_ext4, fw_umount_ext4 and fw_mkfs_ext4 against a recording Os and compares the
// exact sequence of calls, the log and the stderr text. Expected texts are templates with @DEV@,
// @MNT@ and @PKG@, which calls() fills in from the current part and package just before comparing.
// Mount and umount results are queued per case, and the mount table in the device root follows the
// successful ones. Tables of cases call reset() first and queue results or failures after it,
// because reset() clears them.
const char *const kMount = "mount(@DEV@, @MNT@, ext4, 0xc00, )";
// The log line of a successful mount. The flags 0xc00 are MS_NOATIME (0x400) and MS_NODIRATIME
// (0x800), and the data argument is an empty string.
const char *const kMounted = "$ mount(@DEV@, @MNT@, ext4, 0xc00, ) \n";

// Holds one ext4 partition named data whose device file and mount point both exist, so a test that
// needs one missing removes or replaces it itself. reset() does not touch part: whatever a case
// changes there stays until it is put back.
class Ext4Test : public BackendTest {
protected:
    Ext4Test() {
        part.fs_type = FS_TYPE_EXT4;
        part.fs_opt = "-F";
        part.mount_point = root.path("/mnt/data");
        // Room for the 1000-byte image of the fixture.
        root.write("/dev/mmcblk0p7", std::string(4096, '\0'));
        root.mkdirs("/mnt/data");
    }
    // Reads part at the time of the call, so a test that changes the mount point gets the new path
    // in its expectations. It serves for log texts as well as for calls.
    std::vector<std::string> calls(std::vector<std::string> expected) {
        return expand(std::move(expected),
                      {{"@DEV@", part.dev_path}, {"@MNT@", part.mount_point.value_or("")}, {"@PKG@", package}});
    }
    TestPart part{"data", root.path("/dev/mmcblk0p7")};
};

// Mount results, and what the retry loop makes of them.
struct MountCase {
    const char *what;
    // Handed out one per mount call, in order; once they are used up, mount succeeds.
    std::vector<fwtest::Result> results;
    int result;
    int mount_calls;
    const char *failure;  // the errno text of the failure message, or nullptr
};

// The ENOENT row queues eight failures although six calls are expected. With two left over, it is
// the retry limit that ends the loop and not a success after the list ran dry.
const MountCase kMountCases[] = {
    {"first call mounts", {}, 0, 1, nullptr},
    {"ENOENT twice, then mounted", {{-1, ENOENT}, {-1, ENOENT}}, 0, 3, nullptr},
    {"ENOENT throughout: six calls", std::vector<fwtest::Result>(8, {-1, ENOENT}), -1, 6, "No such file or directory"},
    {"other errno: one call", {{-1, EBUSY}}, -1, 1, "Device or resource busy"},
    {"ENOENT, then another errno", {{-1, ENOENT}, {-1, EINVAL}}, -1, 2, "Invalid argument"},
};

TEST_F(Ext4Test, MountRetriesEnoentSixTimesWithAPauseAfterEveryFailedCall) {
    for (const MountCase &c : kMountCases) {
        SCOPED_TRACE(c.what);
        reset();
        os.mount_results.assign(c.results.begin(), c.results.end());
        // Each failed call brings a pause, the last one too: six ENOENT failures make twelve
        // recorded calls, while two failures and a success make five.
        std::vector<std::string> expected = parttest::mount_attempts(kMount, c.mount_calls, c.result == 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_mount_ext4(part.get(), 0), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(os.calls, calls(expected));
        if (c.failure) {
            EXPECT_THAT(err, HasSubstr(std::string("fw_mount_ext4(): mount failed (") + c.failure + ") \n"));
            EXPECT_EQ(log(), "") << "the failure goes to stderr only";
        } else {
            // The whole log is this one line, so attempts that failed before the successful one
            // leave no trace in it.
            EXPECT_EQ(log(), kStamp + calls({kMounted})[0]);
        }
    }
}

TEST_F(Ext4Test, MountAddsNoatimeFlagsToTheCallersFlags) {
    EXPECT_EQ(fw_mount_ext4(part.get(), 0x1 /* MS_RDONLY */), 0);
    // The caller's 0x1 is joined to 0xc00 and gives 0xc01; neither replaces the other.
    EXPECT_EQ(os.calls, calls({"mount(@DEV@, @MNT@, ext4, 0xc01, )"}));
    EXPECT_THAT(log(), HasSubstr(calls({"$ mount(@DEV@, @MNT@, ext4, 0xc01, ) \n"})[0]));
}

TEST_F(Ext4Test, MountDoesNothingWhenExt4IsAlreadyMountedThere) {
    mounted(part.dev_path, *part.mount_point, "ext4");
    // A missing device otherwise makes the mount return -1, so the 0 below shows that the mount
    // table is consulted before the device.
    std::remove(part.dev_path.c_str());  // not even opened
    EXPECT_EQ(fw_mount_ext4(part.get(), 0), 0);
    EXPECT_TRUE(os.calls.empty());
    EXPECT_EQ(log(), "");
}

TEST_F(Ext4Test, MountGoesOnWhenAnotherTypeIsMountedThereOrTheMountTableIsUnreadable) {
    // Same device and mount point, but another type: the entry counts as "already mounted" only
    // when the type is ext4 as well.
    mounted(part.dev_path, *part.mount_point, "ubifs");
    EXPECT_EQ(fw_mount_ext4(part.get(), 0), 0);
    EXPECT_EQ(os.calls, calls({kMount}));

    reset();
    // Without a table to read, the filesystem is taken as not mounted and the mount is tried.
    std::remove(root.path("/proc/mounts").c_str());
    EXPECT_EQ(fw_mount_ext4(part.get(), 0), 0);
    EXPECT_EQ(os.calls, calls({kMount}));
}

TEST_F(Ext4Test, MountFailsSilentlyWithoutTheDeviceOrAMountPoint) {
    // One fault at a time: here the device is present and only the mount point is lacking, further
    // down it is the other way round.
    TestPart no_mount_point{"data", part.dev_path};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_ext4(no_mount_point.get(), 0), -1);
    std::remove(part.dev_path.c_str());
    EXPECT_EQ(fw_mount_ext4(part.get(), 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(Ext4Test, MountCreatesAMissingMountPointFirst) {
    part.mount_point = root.path("/mnt/new");
    EXPECT_EQ(fw_mount_ext4(part.get(), 0), 0);
    EXPECT_EQ(os.calls, calls({sys("mkdir @MNT@ -p --mode=755"), kMount}));

    reset();
    // The earlier mkdir was only recorded, so the directory is still missing and is asked for
    // again. When that command fails, no mount may follow.
    os.fail_commands("mkdir");
    EXPECT_EQ(fw_mount_ext4(part.get(), 0), -1);
    EXPECT_EQ(os.calls, calls({sys("mkdir @MNT@ -p --mode=755")}));
}

struct UmountCase {
    const char *what;
    bool mounted;
    // Results queued for umount and umount2; an empty list means the call succeeds.
    std::vector<fwtest::Result> umount, umount2;
    std::vector<std::string> calls;
    // Written without time stamps; stamped() puts one before each line, and an empty text stays
    // empty.
    std::string logged;
};

TEST_F(Ext4Test, UmountDetachesABusyFilesystemLazilyAndAlwaysSucceeds) {
    const UmountCase cases[] = {
        {"nothing mounted", false, {}, {}, {}, ""},
        {"mounted", true, {}, {}, {"umount(@MNT@)"}, "$ umount(@MNT@), ret=0 \n"},
        {"busy",
         true,
         {{-1, EBUSY}},
         {},
         {"umount(@MNT@)", "umount2(@MNT@, 2)"},
         "$ umount(@MNT@), ret=-1 \n$ umount2(@MNT@, MNT_DETACH), ret=0 \n"},
        {"busy and not detachable",
         true,
         {{-1, EBUSY}},
         {{-1, EINVAL}},
         {"umount(@MNT@)", "umount2(@MNT@, 2)"},
         "$ umount(@MNT@), ret=-1 \n$ umount2(@MNT@, MNT_DETACH), ret=-1 \n"},
    };
    for (const UmountCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Has to come after reset(), which empties the mount table; without an entry there, umount
        // is not called at all.
        if (c.mounted) mounted(part.dev_path, *part.mount_point, "ext4");
        os.umount_results.assign(c.umount.begin(), c.umount.end());
        os.umount2_results.assign(c.umount2.begin(), c.umount2.end());
        // 0 even when the lazy detach fails too, so a caller cannot learn from the result that the
        // filesystem is still mounted; only the log tells.
        EXPECT_EQ(fw_umount_ext4(part.get()), 0);
        EXPECT_EQ(os.calls, calls(c.calls));
        EXPECT_EQ(log(), parttest::stamped(calls({c.logged})[0]));
    }
}

TEST_F(Ext4Test, UmountGoesOnWhenTheMountTableIsUnreadableAndNeedsAMountPoint) {
    // An unreadable table is not taken as "nothing mounted": the unmount is tried all the same,
    // whereas an empty table leads to no call.
    std::remove(root.path("/proc/mounts").c_str());
    EXPECT_EQ(fw_umount_ext4(part.get()), 0);
    EXPECT_EQ(os.calls, calls({"umount(@MNT@)"}));

    reset();
    TestPart no_mount_point{"data", part.dev_path};
    EXPECT_EQ(fw_umount_ext4(no_mount_point.get()), 0);
    EXPECT_TRUE(os.calls.empty());
}

struct MkfsCase {
    const char *what;
    int compress;
    bool fs_opt;
    Image image;
    // Text passed to fail_commands to pick the command that fails; empty when all succeed.
    const char *failing;
    int result;
    std::vector<std::string> calls;
};

// Zeroes the first 2 MiB of the device, which takes in the primary ext4 superblock at byte 1024.
// It runs before mkfs, and its failure ends the work.
const char *const kBlank = "dd if=/dev/zero of=@DEV@ bs=1M count=2";
// -F comes from fs_opt and the label from the partition's name. With no options their place stays
// empty, which leaves two blanks after mkfs.ext4.
const char *const kMkfs = "mkfs.ext4 -F -L data @DEV@";

TEST_F(Ext4Test, MkfsWritesTheImageOrMakesAFreshLabelledFilesystem) {
    const MkfsCase cases[] = {
        {"no image", COMPRESS_NONE, true, Image::none, "", 0, {sys(kBlank), sys(kMkfs)}},
        {"size 0", COMPRESS_NONE, true, Image::size_zero, "", 0, {sys(kBlank), sys(kMkfs)}},
        {"no options", COMPRESS_NONE, false, Image::none, "", 0, {sys(kBlank), sys("mkfs.ext4  -L data @DEV@")}},
        {"uncompressed image",
         COMPRESS_NONE,
         true,
         Image::given,
         "",
         0,
         {fed("pv -tpreb -s 1000 | dd of=@DEV@ bs=1M")}},
        {"gzip image",
         COMPRESS_GZIP,
         true,
         Image::given,
         "",
         0,
         {fed("pv -tpreb -s 1000 | gzip -d -c |dd of=@DEV@ bs=1M")}},
        {"lzo image",
         COMPRESS_LZO,
         true,
         Image::given,
         "",
         0,
         {fed("pv -tpreb -s 1000 | lzop -d -c |dd of=@DEV@ bs=1M")}},
        {"failing blank start stops before mkfs",
         COMPRESS_NONE,
         true,
         Image::none,
         "dd if=/dev/zero",
         -1,
         {sys(kBlank)}},
        {"failing mkfs", COMPRESS_NONE, true, Image::none, "mkfs.ext4", -1, {sys(kBlank), sys(kMkfs)}},
        {"failing image pipeline",
         COMPRESS_GZIP,
         true,
         Image::given,
         "pv ",
         -1,
         {fed("pv -tpreb -s 1000 | gzip -d -c |dd of=@DEV@ bs=1M")}},
    };
    for (const MkfsCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        if (*c.failing) os.fail_commands(c.failing);
        part.compress_type = c.compress;
        if (!c.fs_opt) part.fs_opt.reset();
        EXPECT_EQ(fw_mkfs_ext4(part.get(), entry_for(c.image), package_for(c.image)), c.result);
        EXPECT_EQ(os.calls, calls(c.calls));
        part.fs_opt = "-F";
    }
}

TEST_F(Ext4Test, KeptPartitionThatMountsIsLeftUntouchedAndUnmounted) {
    part.mkfs_skip = 1;
    EXPECT_EQ(fw_mkfs_ext4(part.get(), &image, package.c_str()), 0);
    // A trial mount decides: it works, so the unmount follows and the image, though given, is not
    // written.
    EXPECT_EQ(os.calls, calls({kMount, "umount(@MNT@)"}));
    EXPECT_EQ(root.read("/proc/mounts"), "");

    // Mounted before: still left unmounted afterwards.
    reset();
    mounted(part.dev_path, *part.mount_point, "ext4");
    EXPECT_EQ(fw_mkfs_ext4(part.get(), &image, package.c_str()), 0);
    // The mount step finds the filesystem in the table and makes no call, so the unmount is the
    // only one recorded.
    EXPECT_EQ(os.calls, calls({"umount(@MNT@)"}));

    // The mount point is created when needed: the only command run.
    reset();
    part.mount_point = root.path("/mnt/new");
    EXPECT_EQ(fw_mkfs_ext4(part.get(), nullptr, nullptr), 0);
    EXPECT_EQ(os.calls, calls({sys("mkdir @MNT@ -p --mode=755"), kMount, "umount(@MNT@)"}));
}

TEST_F(Ext4Test, KeptPartitionWithoutMountPointIsLeftAlone) {
    // With no mount point there is nothing to try the partition on. That counts as keeping it,
    // unlike a trial mount that fails, which leads to a write.
    TestPart kept{"data", part.dev_path};
    kept.mkfs_skip = 1;
    EXPECT_EQ(fw_mkfs_ext4(kept.get(), &image, package.c_str()), 0);
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(Ext4Test, KeptPartitionThatIsMissingOrDoesNotMountIsWrittenAfterANotice) {
    part.mkfs_skip = 1;
    os.mount_results = {{-1, EINVAL}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mkfs_ext4(part.get(), nullptr, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(os.calls, calls({kMount, kPause, sys(kBlank), sys(kMkfs)}));
    std::string notice = calls({"mkfs_skip, but cannot mount (@MNT@), create it! \n"})[0];
    EXPECT_THAT(log(), HasSubstr(kStamp + notice));
    EXPECT_THAT(err, HasSubstr(notice));

    reset();
    std::remove(part.dev_path.c_str());
    EXPECT_EQ(fw_mkfs_ext4(part.get(), &image, package.c_str()), 0);
    EXPECT_EQ(os.calls, calls({fed("pv -tpreb -s 1000 | dd of=@DEV@ bs=1M")}));
    EXPECT_THAT(log(), HasSubstr(kStamp + calls({"mkfs_skip, but @DEV@ not exist, create it! \n"})[0]));
    EXPECT_THAT(log(), Not(HasSubstr("cannot mount")));
}

}  // namespace
