// SPDX-License-Identifier: MIT
// The upgrade sequence driven by a procedure set's row: a test-only set,
// registered through rows of its own on a table whose "platform" type no
// production set takes, is named by its row, written in the order its
// traits say, and never treated as the eMMC set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "platform/platform_rows.h"
#include "support/device_root.h"
#include "support/package_bytes.h"
#include "tools/upgrade_printer.h"
#include "upgrade/upgrade_sequence.h"

namespace {

using fwtest::DeviceRoot;
using fwtest::noise;

// What the test set's procedures were called with, in order.
std::vector<std::string> calls;
// The partition whose pre-procedure sets mkfs_skip.
const char *kKept = "delta";

// The five test procedures write their name to calls and return 0 for success, the result of the
// comma expression, so a test can compare the whole order in one step. The sequence reaches them
// through kTestOps in the test rows. They write nothing to a device, so what the tests check is
// order and reporting, not data.
int test_flash_upgrader(const char *, fw_image_entry *) { return calls.push_back("flash_upgrader"), 0; }
int test_mkfs_preproc(part_info *p, fw_image_entry *) {
    calls.push_back(std::string("pre ") + p->name);
    // Set on each call, to true for "delta" and to false for the others, so no old value of the
    // flag can remain. The sequence reads it to report the partition as preserved.
    p->mkfs_skip = std::string(p->name) == kKept;
    return 0;
}
// Runs for a preserved partition as well: "post delta" is among the expected calls.
int test_mkfs_postproc(part_info *p, fw_image_entry *) { return calls.push_back(std::string("post ") + p->name), 0; }
int test_flash_preproc() { return calls.push_back("flash_preproc"), 0; }
int test_flash_postproc(fw_image_entry *) { return calls.push_back("flash_postproc"), 0; }

// Filled by position, so the order here has to follow the fields of fw_proc_ops.
constexpr fw_proc_ops kTestOps = {test_flash_upgrader, test_mkfs_preproc, test_mkfs_postproc, test_flash_preproc,
                                  test_flash_postproc};
// The reason is more than a note: the order text prints it behind the partition's name.
constexpr fw::FirstPartition kTestFirst[] = {{"beta", "a test: its post-procedure leaves what the others read"}};
// Partition, image file, the partition that must be carried with it, and the reason. The refusal
// message ends with this reason, so changing the words breaks two tests.
constexpr fw::RecordedImage kTestRecorded[] = {
    {"gamma", "gamma.bin", "alpha", "the test table's gamma size can only be written behind a new alpha"}};

// Two sets: "Bench" selected by "mtd" writes its table behind "alpha",
// before the flash upgrader; "Rack" selected by "raw" writes it last.
fw::PlatformRow test_row(const char *name, int fs_type, fw::PostprocTime when) {
    // Fields not named below stay zero. The row keeps pointers to the constant tables above, which
    // last as long as the program, and each count must equal the length of its table.
    fw::PlatformRow row{};
    row.name = name;
    row.fs_type = fs_type;
    row.ops = kTestOps;
    row.first = kTestFirst;
    row.first_count = 1;
    row.recorded = kTestRecorded;
    row.recorded_count = 1;
    // Also filled by position. The trigger is "alpha" only for a table written behind a partition,
    // and null for one written last.
    row.tables = {"test table",
                  "/dev/test0",
                  0,
                  16,
                  when,
                  when == fw::PostprocTime::behind_trigger ? "alpha" : nullptr,
                  "test table post-procedure",
                  false};
    return row;
}
// The type word of "platform" in the partition table picks the row: "mtd" gives Bench, "raw" gives
// Rack.
const fw::PlatformRow kTestRows[] = {
    test_row("Bench", FS_TYPE_MTD, fw::PostprocTime::behind_trigger),
    test_row("Rack", FS_TYPE_RAW, fw::PostprocTime::last),
};

// The events, one line each, forwarded to fw_upgrader's printer.
struct Recorder : fw::upgrade::UpgradeObserver {
    std::vector<std::string> events;
    // Only a reference, so the printer has to outlive the recorder.
    fw::upgrade::UpgradeObserver &next;
    explicit Recorder(fw::upgrade::UpgradeObserver &printer) : next(printer) {}

    void step_begun(int n, const std::string &text, const std::string &partition) override {
        // With a partition the line reads "step 5 beta: ...", without one "step 4: ...".
        events.push_back("step " + std::to_string(n) + (partition.empty() ? "" : " " + partition) + ": " + text);
        next.step_begun(n, text, partition);
    }
    void step_ended(int n, int result) override {
        // Only a result other than 0 leaves an event, so a good run's list has no "ended" lines.
        // The printer is told in both cases.
        if (result != 0) events.push_back("ended " + std::to_string(n) + " with " + std::to_string(result));
        next.step_ended(n, result);
    }
    void progress_ended() override { next.progress_ended(); }
    void procedure_set(const std::string &name) override {
        events.push_back("set " + name);
        next.procedure_set(name);
    }
    void partition(const std::string &name, fw::upgrade::PartitionFate fate) override {
        // Indexed by the number of the enum value, so the words must stay in the order of
        // PartitionFate, and a new fate needs a word here.
        static const char *const fates[] = {"preserved", "written", "wiped", "refused"};
        events.push_back(name + " " + fates[static_cast<int>(fate)]);
        next.partition(name, fate);
    }
    void boot_table_written(const std::string &table) override {
        events.push_back("table " + table);
        next.boot_table_written(table);
    }
    void step_failed(int n, const std::string &text, const std::string &why) override {
        events.push_back("failed " + std::to_string(n) + " (" + text + "): " + why);
        next.step_failed(n, text, why);
    }
    void completed(int steps) override {
        events.push_back("completed " + std::to_string(steps));
        next.completed(steps);
    }
    // Like progress_ended, passed on without an event.
    void aborted(const std::string &what) override { next.aborted(what); }
};

// A memory stream for the printer's output.
struct Captured {
    char *text = nullptr;
    size_t size = 0;
    // Must stay behind text and size. Members are initialised in the order they are declared, and
    // open_memstream keeps the addresses of both; if they came later, their initialisers would
    // overwrite what it stored.
    FILE *stream = open_memstream(&text, &size);
    // The stream is closed first, because closing still updates text; the buffer belongs to the
    // caller and is freed afterwards.
    ~Captured() {
        if (stream) std::fclose(stream);
        std::free(text);
    }
    std::string str() {
        // text and size are valid only after a flush, and a later write may move the buffer, so a
        // copy is returned.
        std::fflush(stream);
        return std::string(text, size);
    }
};

// Everything a test looks at after the run, as copies: the device root, the printer and the
// recorder are gone by then. The result starts at -1 so that a run that never set it cannot look
// like success.
struct Outcome {
    int result = -1;
    std::vector<std::string> events;
    std::string out, err;
    std::string dev, package;  // the device's /dev/ and the package, rooted
};

// An upgrade on a table of partitions in this order, "platform" of
// platform_type, from a package carrying the images of carried.
Outcome upgrade(const char *platform_type, const std::vector<std::string> &carried) {
    DeviceRoot root;
    // The current procedure set is a global, cleared before the run and again after it so that no
    // test sees the one before. The list of calls is cleared here only, since the tests read it
    // after the return.
    fw_proc_current = nullptr;
    calls.clear();
    const std::string d = root.path("/dev/");
    std::string parttab;
    // Writes one line per partition, for example "platform <root>/dev/platform 0 platform.bin 0
    // None mtd". The order of the names is the table order that the expected steps follow.
    for (const char *name : {"platform", "alpha", "uImage", "beta", "gamma", "delta", "snapshot"})
        parttab += std::string(name) + " " + d + name + " 0 " + name + ".bin 0 None " +
                   (std::string(name) == "platform" ? platform_type : "raw") + "\n";
    root.write("/etc/parttab", parttab);
    std::string imagetab;
    fwtest::PackageSpec contents;
    // Starts from no images, so that an image's number is its place in carried.
    contents.images.clear();
    for (const std::string &name : carried) {
        imagetab += name + ".bin\n";
        // The kernel is an image the boot loader starts.
        const std::string bytes = noise(1000 + 100 * contents.images.size(), 7);
        // The first 64 bytes are dropped to make room for the kernel header, so the kernel as
        // image 0 still has 1000 bytes in all.
        contents.images.push_back(name == "uImage" ? fwtest::uimage(bytes.substr(64)) : bytes);
    }
    root.write("/etc/imagetab", imagetab);
    root.write("/mnt/mmc/pkg.bin", fwtest::package_bytes(contents));

    Captured out, err;
    fwtool::UpgradePrinter printer(out.stream, err.stream);
    Recorder recorder(printer);
    Outcome run;
    {
        // Registered for this block only; the check behind the block needs the rows to be gone.
        fw::TestPlatformRows rows(kTestRows, sizeof kTestRows / sizeof kTestRows[0]);
        // The module's own messages and the commands' echo.
        testing::internal::CaptureStderr();
        run.result = fw::upgrade::run_upgrade("pkg.bin", recorder);
        // Called to end the capture, and the text is dropped. The printer writes to streams of its
        // own, so its lines are kept.
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(fw::registered_platform(), nullptr) << "the test rows' registration ends with them";
    fw_proc_current = nullptr;
    run.events = recorder.events;
    run.out = out.str();
    run.err = err.str();
    run.dev = d;
    run.package = root.path("/mnt/mmc/pkg.bin");
    return run;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// "platform" is of type mtd, so the Bench row drives the run. Image numbers follow the package
// (uImage 0, alpha 1, beta 2, delta 3, platform 4), step numbers the order of writing, so beta is
// image 2 but step 5.
TEST(UpgradePlatformRow, TestSetIsNamedByItsRowAndWritesItsFirstPartitionFirst) {
    const Outcome r = upgrade("mtd", {"uImage", "alpha", "beta", "delta", "platform"});
    ASSERT_EQ(r.result, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "fw_upgrader: [2] register the procedure set\nfw_upgrader:     Bench procedure set\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "eMMC")) << r.out;
    EXPECT_TRUE(has(r.out, "fw_upgrader:     delta is preserved (mkfs_skip)\n")) << r.out;
    // "beta" first (its row says so), then table order; "platform" is no
    // first partition of this set. "alpha", the table's trigger, goes last,
    // right before the table, which comes before the kernel; nothing runs
    // after the flash upgrader.
    const std::vector<std::string> want_calls = {"flash_preproc", "pre beta",       "post beta",     "pre platform",
                                                 "post platform", "pre delta",      "post delta",    "pre alpha",
                                                 "post alpha",    "flash_postproc", "flash_upgrader"};
    EXPECT_EQ(calls, want_calls);
    // The snapshot partition is not carried and is reported as wiped, without a step of its own.
    // gamma is not carried either and leaves no event.
    const std::vector<std::string> want_events = {
        "step 1: verify " + r.package + " (markers, layout, CRCs)",
        "step 2: register the procedure set",
        "set Bench",
        "step 3: preflight: 5 images against this device (lengths, kinds)",
        "step 4: flash pre-procedure",
        "step 5 beta: beta: image 2 (1200 bytes) into " + r.dev + "beta",
        "beta written",
        "step 6 platform: platform: image 4 (1400 bytes) into " + r.dev + "platform",
        "platform written",
        "step 7 delta: delta: image 3 (1300 bytes) into " + r.dev + "delta",
        "delta preserved",
        "step 8 alpha: alpha: image 1 (1100 bytes) into " + r.dev + "alpha",
        "alpha written",
        "step 9: test table post-procedure",
        "table test table",
        "step 10 uImage: uImage: flash upgrader with image 0 (1000 bytes)",
        "uImage written",
        "snapshot wiped",
        "completed 10",
    };
    EXPECT_EQ(r.events, want_events);
}

// Looks at the calls alone. On Bench the table waits for alpha, so without alpha flash_postproc
// must not appear at all; on Rack it comes after the flash upgrader, whichever images are carried.
TEST(UpgradePlatformRow, PostProcedureRunsWhenAndOnlyWhereTheRowSays) {
    struct Case {
        const char *what;
        const char *platform_type;
        std::vector<std::string> carried;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"behind the trigger, which is not carried: no post-procedure",
         "mtd",
         {"uImage", "beta"},
         {"flash_preproc", "pre beta", "post beta", "flash_upgrader"}},
        {"last, after the flash upgrader",
         "raw",
         {"uImage", "alpha"},
         {"flash_preproc", "pre alpha", "post alpha", "flash_upgrader", "flash_postproc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = upgrade(c.platform_type, c.carried);
        EXPECT_EQ(r.result, 0) << r.out << r.err;
        // The plain name is the global list that the run filled, the other one the row's expected
        // list.
        EXPECT_EQ(calls, c.calls);
    }
}

// gamma is carried without alpha, so the run stops in step 2, before the flash pre-procedure; the
// empty list of calls shows it. The upgrade returns 1, while the step itself ends with -1.
TEST(UpgradePlatformRow, RecordedImageWithoutWhatItNeedsIsRefusedBeforeAnythingRuns) {
    const Outcome r = upgrade("mtd", {"uImage", "gamma"});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(calls, std::vector<std::string>{});
    // The comparison starts at the failure line and leaves out whatever the printer wrote before
    // it.
    EXPECT_EQ(r.err.substr(r.err.find("fw_upgrader: step")),
              "fw_upgrader: step 2 (register the procedure set) failed: the package carries \"gamma\" but not "
              "\"alpha\": the test table's gamma size can only be written behind a new alpha; nothing was written\n");
    // Without this check, size() - 3 would wrap around to a huge index on a shorter list.
    ASSERT_GE(r.events.size(), 3u);
    EXPECT_EQ(r.events[r.events.size() - 3], "gamma refused");
    EXPECT_EQ(r.events.back(), "ended 2 with -1");
}

}  // namespace

namespace {

// fw_upgrader --help tells the order from the rows: a test set shows
// there with what its row says, and the steps name no set.
TEST(UpgradePlatformRow, OrderTextTellsEachSetFromItsRow) {
    // The rows have to stay registered while order_text() runs, since it tells the sets from them.
    fw::TestPlatformRows rows(kTestRows, sizeof kTestRows / sizeof kTestRows[0]);
    const std::string text = fw::upgrade::order_text();
    // The part before the heading. If the heading were missing, this would be the whole text, and
    // the set names in it would fail the check below.
    const std::string steps = text.substr(0, text.find("The procedure sets"));
    for (const char *set : {"eMMC", "MTD", "Bench", "Rack"}) {
        EXPECT_EQ(steps.find(set), std::string::npos) << set << " named in the steps:\n" << steps;
        EXPECT_NE(text.find(std::string("  ") + set + " (a \"platform\" partition of type "), std::string::npos)
            << set << "\n"
            << text;
    }
    // Each set's lines unwrapped.
    std::string flat = text;
    // Turns a line break and the five spaces after it into one space. Each round removes a line
    // break, so the loop ends, and a fact can then be found wherever its line was wrapped.
    for (size_t at; (at = flat.find("\n     ")) != std::string::npos;) flat.replace(at, 6, " ");
    // The step numbers here belong to the general order in the help text, not to a run: there the
    // table behind alpha is step 7, while the Bench run above counted it as step 9.
    for (const char *fact : {"Rack (a \"platform\" partition of type raw): its test table on /dev/test0.",
                             "The test table is written by the flash post-procedure behind \"alpha\" (step 7).",
                             "The test table is written by the flash post-procedure last (step 9).",
                             "First \"beta\": a test: its post-procedure leaves what the others read.",
                             "A package with \"gamma\" but not \"alpha\" is refused: the test table's gamma size"})
        EXPECT_NE(flat.find(fact), std::string::npos) << fact << "\n" << text;
}

}  // namespace
