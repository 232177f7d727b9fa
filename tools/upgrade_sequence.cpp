/*
 * Carries an upgrade from the package's verification to the last boot table write and tells an
 * observer about each stage. The entry point makes one Run for each upgrade; Run::upgrade() calls
 * the helpers in a fixed order, and each stage returns 0 to go on or 1 to stop. The platform row
 * decides which optional stages happen, while the plan holds the partition tables, the image
 * directory and the write order that the stages share. Nothing is rolled back: the first failure
 * ends the run, and what was written before it stays.
 */
#include "tools/upgrade_sequence.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "config/part_table.h"
#include "package/package_path.h"
#include "platform/platform_rows.h"
#include "tools/preflight.h"
#include "tools/upgrade_plan.h"
#include "tools/upgrade_printer.h"

namespace fwtool {

// These numbers are stages, not the step numbers reported at run time: each partition written
// takes a step of its own, and a stage that does not apply takes none. With nothing wiped first,
// four partitions and no table write behind them, the partitions are steps 5 to 8 and the kernel
// is step 9, though it is stage 8 here.
const char kUpgradeOrder[] =
    "The steps, and why they come in this order:\n"
    "  1. fw_verify_file in progress mode: nothing is written from a package whose\n"
    "     markers, layout or CRCs are wrong, or (with --project) of another project.\n"
    "  2. fw_init_proc_plugin: the eMMC or the MTD procedure set, by the type of the\n"
    "     \"platform\" partition.\n"
    "  3. The preflight: every image the plan writes is judged against this device\n"
    "     before anything is written. Its length (decompressed where the partition\n"
    "     is compressed) against the partition's size as the writers learn it, less\n"
    "     the boot loader's first sector, and for \"ipl\" against the 63 IPL pages\n"
    "     before the loader table; its kind against the partition's type (ext4: a\n"
    "     superblock, ubifs: a UBI image). Cost: a few KiB of each plain image, and\n"
    "     each compressed image read and unpacked once, stopping one byte past its\n"
    "     partition. Any fault refuses the package, one line per fault.\n"
    "  4. fw_proc_flash_preproc: eMMC loads the boot block and stages the MICOM image;\n"
    "     MTD loads the boot loader table from page 63 of /dev/mtd0.\n"
    "  5. eMMC: \"snapshot\" wiped first: an old hibernation image must never resume\n"
    "     over a new kernel or root filesystem.\n"
    "  6. Every partition of /etc/parttab whose image the package carries (found by\n"
    "     its image name in /etc/imagetab), but the kernel: mkfs pre-procedure, write,\n"
    "     mkfs post-procedure. \"platform\" and \"opt\" come first: their post-procedures\n"
    "     leave the marker and preference files that the \"bootloader\" pre-procedure\n"
    "     and the \"pref_default\" post-procedure read. The others follow in table order,\n"
    "     but MTD's \"pnlbl\" and \"ipl\" come last, right before their table (step 7):\n"
    "     writing \"ipl\" erases /dev/mtd0, and a \"pnlbl\" longer than the old table\n"
    "     records is loaded cut short; until the table is back the device cannot boot.\n"
    "     On MTD a \"rw\" that does not mount once written fails the step: its\n"
    "     post-procedure would leave the upgrade log and the saved files behind.\n"
    "  7. MTD, when \"ipl\" was written: fw_proc_flash_postproc. Writing \"ipl\" erased\n"
    "     /dev/mtd0, so page 63 takes the table once; the flash upgrader reloads the\n"
    "     table from flash, and the sizes recorded for \"ipl\" and \"pnlbl\" would be lost\n"
    "     unless they are on flash by then. A package with \"pnlbl\" but no \"ipl\" is\n"
    "     refused before anything is written: page 63 cannot be programmed twice.\n"
    "  8. fw_proc_flash_upgrader with the kernel's entry: writes \"uImage\", wipes\n"
    "     \"snapshot\"; eMMC records the kernel in the boot block, MTD rewrites the IPL\n"
    "     and writes the table with the new kernel size itself.\n"
    "  9. eMMC: fw_proc_flash_postproc rebuilds the boot block. It comes last: it\n"
    "     writes the block from the copy loaded in step 4 and sets entry 1 itself,\n"
    "     to 6836 blocks; a longer kernel's whole length is then written into\n"
    "     entry 1, so the boot loader never loads it cut short.\n"
    "     MTD runs no further post-procedure: one on the already aligned table would\n"
    "     add another 128 KiB to the kernel size and program page 63 twice.\n";

namespace {

// The flash upgrader wipes it after the kernel, whichever the set.
constexpr const char *kSnapshot = "snapshot";

// The state of one upgrade. The step counter and the plan are not reset, so an object serves a
// single call of upgrade(). It keeps the project pointer and the observer by reference, and both
// must outlive it.
class Run {
public:
    // A bare name is a file on the SD card: the module's readers apply that
    // rule themselves, the partition writers put the path into their
    // command lines as it is, so it is resolved once for all of them.
    Run(const char *package, UpgradeObserver &observer, const char *project)
        : path_(fw::package_path(package)), package_(path_.c_str()), project_(project), observer_(observer) {}

    int upgrade();

private:
    // Begins a step (ending the one before); partition names the partition
    // it writes, or is "".
    void step(const std::string &partition, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    // Ends the upgrade in the current step with result (negative) and why.
    int fail(int result, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    int write_partition(const fw::PlatformRow &row, part_info &p);
    int flash_postproc(const fw::PlatformRow &row);
    // Every planned image against this device; 0 when all fit.
    int preflight(const fw::PlatformRow &row);
    int wipe_first(const fw::PlatformRow &row);
    int cover_kernel(const fw::PlatformRow &row, const fw_image_entry &kernel);

    // package_ points into this string, so it must be declared first (members are initialised in
    // declaration order) and must not change afterwards.
    const std::string path_;
    const char *package_;
    const char *project_;
    UpgradeObserver &observer_;
    int step_no_ = 0;
    // True from step() until fail(); it tells step() whether an earlier step still has to be
    // reported as done.
    bool step_open_ = false;
    std::string step_text_;
    fw_meta_header header_{};
    UpgradePlan plan_;
};

// Text beyond 511 characters is cut off, which matters most for the preflight's list of faults.
std::string vformat(const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

// Starting a step is what reports the one before as done, with result 0. A stage must therefore
// return through fail() when something goes wrong; if it went on to the next step instead, the
// observer would be told that it succeeded.
void Run::step(const std::string &partition, const char *fmt, ...) {
    if (step_open_) observer_.step_ended(step_no_, 0);
    va_list ap;
    va_start(ap, fmt);
    step_text_ = vformat(fmt, ap);
    va_end(ap);
    step_open_ = true;
    observer_.step_begun(++step_no_, step_text_, partition);
}

// Returns 1, the value upgrade() itself returns, so callers can pass it straight up. The observer
// gets the reason first and then the end of the step.
int Run::fail(int result, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    observer_.step_failed(step_no_, step_text_, text);
    // A step's end is reported as failed by a negative number, so a result of 0 or more is
    // replaced by -1.
    observer_.step_ended(step_no_, result < 0 ? result : -1);
    step_open_ = false;
    return 1;
}

// The partition's index from the plan is used on the directory unchecked, so this may be called
// only for partitions that have an image. The same entry goes to the pre-procedure, the writer and
// the post-procedure, in that order.
int Run::write_partition(const fw::PlatformRow &row, part_info &p) {
    const int k = plan_.image_of(p);
    fw_image_entry *image = &plan_.directory()[k];
    step(p.name, "%s: image %d (%u bytes) into %s", p.name, k, image->size, p.dev_path);
    int r = fw_proc_mkfs_preproc(&p, image);
    if (r < 0) return fail(r, "partition %s: mkfs pre-procedure returned %d", p.name, r);
    // Tested only now because the pre-procedure is what sets mkfs_skip. The writer and the
    // post-procedure are still called for a preserved partition.
    if (p.mkfs_skip) observer_.partition(p.name, PartitionFate::preserved);
    r = fw_mkfs_part(&p, image, package_);
    if (r < 0) return fail(r, "partition %s: writing image %d returned %d", p.name, k, r);
    r = fw_proc_mkfs_postproc(&p, image);
    if (r < 0) return fail(r, "partition %s: mkfs post-procedure returned %d", p.name, r);
    // The hand-over post-procedure takes over the upgrade log and puts back
    // the files saved from the old partition; it reports a partition that
    // will not mount as success, but then nothing was moved.
    if (row.log_handover != nullptr && std::strcmp(p.name, row.log_handover) == 0 && !log_on_flash)
        return fail(-1, "partition %s was written but does not mount: the upgrade log and the files saved from the "
                        "old partition were not moved onto it",
                    p.name);
    // A preserved partition has had its event already, so each partition that gets through here is
    // reported with one fate, not both.
    if (!p.mkfs_skip) observer_.partition(p.name, PartitionFate::written);
    return 0;
}

// Called from two places in upgrade(), for different values of the row's postproc time, so it runs
// at most once in an upgrade.
int Run::flash_postproc(const fw::PlatformRow &row) {
    step("", "%s", row.tables.postproc_step);
    const int r = fw_proc_flash_postproc(plan_.directory());
    if (r < 0) return fail(r, "flash post-procedure returned %d", r);
    observer_.boot_table_written(row.tables.what);
    return 0;
}

int Run::preflight(const fw::PlatformRow &row) {
    const std::vector<PlannedWrite> plan = plan_.writes(row);
    step("", "preflight: %zu images against this device (lengths, kinds)", plan.size());
    const PreflightResult result = fwtool::preflight(plan, package_);
    // Reported before the faults are looked at, so the observer learns the cost of a refused
    // package too.
    observer_.preflight_read(result.package_bytes_read);
    if (result.faults.empty()) return 0;
    std::string why = std::to_string(result.faults.size()) +
                      (result.faults.size() == 1 ? " image does" : " images do") +
                      " not fit this device; nothing was written:";
    for (const std::string &f : result.faults) {
        // A fault line starts with the partition's name and a colon: "opt: too long" gives "opt".
        // Without a colon find() returns npos and the whole line is taken as the name. A partition
        // with two fault lines is reported twice.
        observer_.partition(f.substr(0, f.find(':')), PartitionFate::refused);
        why += "\n    " + f;
    }
    // Passed as an argument, not as the format, since a percent sign in a fault would otherwise be
    // read as a conversion.
    return fail(-1, "%s", why.c_str());
}

// A row that names no partition, or one this device's table lacks, is no error: it returns before
// step(), so no number is used up.
int Run::wipe_first(const fw::PlatformRow &row) {
    if (row.wipe_first == nullptr) return 0;
    part_info *p = plan_.find(row.wipe_first);
    if (p == nullptr) return 0;
    step(p->name, "%s: wiped first: %s", p->name, row.wipe_first_why);
    // An entry without an image: the writer wipes the partition.
    fw_image_entry none{};
    const int r = fw_mkfs_part(p, &none, package_);
    if (r < 0) return fail(r, "partition %s: wiping returned %d", p->name, r);
    observer_.partition(p->name, PartitionFate::wiped);
    return 0;
}

// Runs after the post-procedure, which sets the kernel's entry itself; done earlier, a longer
// length put there would be overwritten. Rows without the hook skip the step.
int Run::cover_kernel(const fw::PlatformRow &row, const fw_image_entry &kernel) {
    if (row.cover_kernel == nullptr) return 0;
    step("", "%s: its record of the kernel checked against the kernel's %u bytes", row.tables.what, kernel.size);
    switch (row.cover_kernel(kernel.size)) {
    case fw::KernelCover::covered: return 0;
    // Only this case changed the table, so only this one reports a write; covered means that the
    // record was already long enough.
    case fw::KernelCover::raised: observer_.boot_table_written(row.tables.what); return 0;
    case fw::KernelCover::failed: break;
    }
    return fail(-1, "the %s cannot record the kernel's %u bytes: the boot loader would load it cut short",
                row.tables.what, kernel.size);
}

int Run::upgrade() {
    // Opened before the path is checked, so that even the failure for an empty path has a step to
    // be reported under.
    step("", "verify %s (markers, layout, CRCs)", package_);
    if (path_.empty()) return fail(-1, "the package name is too long for a path on the SD card");
    const int verified = fw_verify_file(package_, project_, 1);
    // Comes before the result is tested, so that a failure message starts on a line of its own.
    observer_.progress_ended();
    if (verified < 0) return fail(verified, "%s is not a sound package", package_);
    fw_image_entry dir[FW_MAX_IMAGES];
    // Capacity on the way in, number of images on the way out. Both 0 and a count above the
    // capacity are refused before the directory reaches the plan.
    uint32_t num_image = FW_MAX_IMAGES;
    if (fw_get_info(package_, &header_, dir, &num_image) < 0 || num_image == 0 || num_image > FW_MAX_IMAGES)
        return fail(-1, "cannot read the directory of %s", package_);
    plan_.set_directory(dir, num_image);

    step("", "register the procedure set");
    // The registered row is asked for only when registration succeeded; a failed registration and
    // a missing row end in the same message.
    const fw::PlatformRow *row = fw_init_proc_plugin() < 0 ? nullptr : fw::registered_platform();
    if (row == nullptr)
        return fail(-1, "no procedure set fits this device (see the \"platform\" partition of /etc/parttab)");
    observer_.procedure_set(row->name);

    // The plan, judged before anything is written.
    std::string why = plan_.read_tables();
    if (!why.empty()) return fail(-1, "%s", why.c_str());
    std::string refused;
    why = plan_.make(*row, refused);
    // Reported before fail(), so the observer knows which partition was refused by the time the
    // step fails. It stays empty when the fault belongs to no single partition.
    if (!refused.empty()) observer_.partition(refused, PartitionFate::refused);
    if (!why.empty()) return fail(-1, "%s", why.c_str());
    if (preflight(*row) != 0) return 1;

    step("", "flash pre-procedure");
    int r = fw_proc_flash_preproc();
    if (r < 0) return fail(r, "flash pre-procedure returned %d", r);
    if (wipe_first(*row) != 0) return 1;

    for (part_info *p : plan_.order())
        if (write_partition(*row, *p) != 0) return 1;

    const fw::BootTables &tables = row->tables;
    // The call stands last in the condition because it opens a step and writes: a package that
    // does not carry the trigger partition must not get that far.
    if (tables.postproc == fw::PostprocTime::behind_trigger && tables.trigger != nullptr &&
        plan_.carries(tables.trigger) && flash_postproc(*row) != 0)
        return 1;

    part_info *kernel = plan_.kernel();
    const int k = plan_.image_of(*kernel);
    fw_image_entry *kernel_image = &plan_.directory()[k];
    step(kernel->name, "%s: flash upgrader with image %d (%u bytes)", kernel->name, k, kernel_image->size);
    // The kernel goes through this call instead of write_partition(), so it gets no mkfs pre- or
    // post-procedure from here.
    r = fw_proc_flash_upgrader(package_, kernel_image);
    if (r < 0) return fail(r, "partition %s: flash upgrader returned %d", kernel->name, r);
    observer_.partition(kernel->name, PartitionFate::written);
    // The flash upgrader does this wipe itself, so only the event is sent. Where the row also
    // wipes "snapshot" first, the observer hears of it twice.
    if (plan_.find(kSnapshot) != nullptr) observer_.partition(kSnapshot, PartitionFate::wiped);
    if (tables.flash_upgrader_writes) observer_.boot_table_written(tables.what);

    if (tables.postproc == fw::PostprocTime::last && flash_postproc(*row) != 0) return 1;
    if (tables.postproc == fw::PostprocTime::last && cover_kernel(*row, *kernel_image) != 0) return 1;
    // No further step() follows to close the last step, so it is closed here, before the count of
    // steps is reported.
    observer_.step_ended(step_no_, 0);
    observer_.completed(step_no_);
    return 0;
}

}  // namespace

// Standard exceptions, also those an observer's own methods throw, become aborted() and the result
// 1. The step that was open then gets no step_ended(), so an observer must not wait for one.
int run_upgrade(const char *package, UpgradeObserver &observer, const char *project) {
    try {
        Run run(package, observer, project);
        return run.upgrade();
    } catch (const std::exception &e) {
        observer.aborted(e.what());
        return 1;
    }
}

int run_upgrade(const char *package, FILE *out, FILE *err, const char *project) {
    UpgradePrinter printer(out, err);
    return run_upgrade(package, printer, project);
}

}  // namespace fwtool
