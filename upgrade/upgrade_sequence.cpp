// SPDX-License-Identifier: MIT
#include "upgrade/upgrade_sequence.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/fs_types.h"
#include "config/part_table.h"
#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/package_format.h"
#include "package/package_path.h"
#include "package/printable_text.h"
#include "package/signature_check.h"
#include "package/signed_release.h"
#include "package/verify.h"
#include "partition/backend_util.h"
#include "platform/kernel_flash.h"
#include "platform/platform_rows.h"
#include "platform/resumed_run.h"
#include "upgrade/preflight.h"
#include "upgrade/resume_mark.h"
#include "upgrade/tool_check.h"
#include "upgrade/upgrade_plan.h"

namespace fw::upgrade {

namespace {

// The flash upgrader wipes it after the kernel, whichever the set.
constexpr const char *kSnapshot = "snapshot";

enum class Mode { run, check };

class Run {
public:
    // A bare name is a file on the SD card: the module's readers apply that
    // rule themselves, the partition writers put the path into their
    // command lines as it is, so it is resolved once for all of them.
    Run(const char *package, UpgradeObserver &observer, const Options &options, Mode mode)
        : path_(fw::package_path(package)),
          package_(path_.c_str()),
          options_(options),
          mode_(mode),
          observer_(observer) {}

    int upgrade();

private:
    // Begins a step (ending the one before); partition names the partition
    // it writes, or is "", target the storage it changes and bytes the
    // image's bytes it writes.
    void step(const std::string &partition, const std::string &target, uint64_t bytes, const char *fmt, ...)
        __attribute__((format(printf, 5, 6)));
    // Ends the current step: its result and the progress made.
    void end_step(int result);
    // Ends the upgrade in the current step with result (negative) and why;
    // returns code, the value the upgrade returns. A failure that is not a
    // step's (FW_UPGRADE_E_STEP: storage may have changed) is a refusal.
    int fail(int code, int result, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
    int write_partition(const PlatformRow &row, part_info &p);
    int flash_postproc(const PlatformRow &row);
    // The kernel's length as the boot loader loads it: decompressed where
    // its partition stores it so.
    uint32_t kernel_length() const;
    // Every planned image against this device; 0 when all fit.
    int preflight(const PlatformRow &row);
    void report_plan(const PlatformRow &row);
    int wipe_first(const PlatformRow &row);
    int cover_kernel(const PlatformRow &row);
    // The card's mark of this upgrade, before its first storage change: a
    // run that finds its own mark finishes the interrupted upgrade.
    int mark(const PlatformRow &row);
    // The row's RAM hand-over files onto the card beside the mark.
    int keep_handover(const PlatformRow &row);
    // True when a run that finishes an interrupted upgrade finds p already
    // holding its image as the writer puts it.
    bool holds_image(const part_info &p, const fw_image_entry &image) const;

    const std::string path_;
    const char *package_;
    const Options options_;
    const Mode mode_;
    UpgradeObserver &observer_;
    int step_no_ = 0;
    bool step_open_ = false;
    std::string step_text_;
    uint64_t step_bytes_ = 0;
    uint64_t bytes_done_ = 0, bytes_planned_ = 0;
    bool refusal_reported_ = false;
    // The kernel's length once written (decompressed where its partition
    // stores it so), as the preflight learnt it; 0: its stored length.
    uint64_t kernel_written_ = 0;
    // The flash post-procedure wrote the boot table with the kernel's length.
    bool table_records_kernel_ = false;
    bool resumed_ = false;
    fw_meta_header header_{};
    UpgradePlan plan_;
};

// The package's project, as a message shows it between quotes, when its header
// is one the verification judges by its project and names another than
// the device's; "" otherwise.
std::string other_project(const std::string &header, const char *project) {
    if (project == nullptr || header.size() < pkg::kHeaderSize) return "";
    pkg::RawHeader raw;
    std::memcpy(&raw, header.data(), sizeof raw);
    const uint32_t count = pkg::decode(raw).num_image;
    if (count < 1 || count > FW_MAX_IMAGES || !pkg::magic_ok(raw.magic) ||
        std::strncmp(project, raw.ver_proj, sizeof raw.ver_proj) == 0)
        return "";
    return printable_text(raw.ver_proj, sizeof raw.ver_proj, true);
}

std::string vformat(const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

void Run::step(const std::string &partition, const std::string &target, uint64_t bytes, const char *fmt, ...) {
    if (step_open_) end_step(0);
    va_list ap;
    va_start(ap, fmt);
    step_text_ = vformat(fmt, ap);
    va_end(ap);
    step_open_ = true;
    step_bytes_ = bytes;
    StepInfo info;
    info.number = ++step_no_;
    info.text = step_text_;
    info.partition = partition;
    info.target = target;
    info.bytes = bytes;
    observer_.step_started(info);
}

void Run::end_step(int result) {
    observer_.step_ended(step_no_, result);
    step_open_ = false;
    if (result != 0) return;
    bytes_done_ += step_bytes_;
    const uint64_t total = bytes_planned_ != 0 ? bytes_planned_ : 1;
    const uint64_t done = bytes_done_ < total ? bytes_done_ : total;
    observer_.progress(step_no_, 100, static_cast<int>(bytes_planned_ != 0 ? done * 100 / total : 0));
}

int Run::fail(int code, int result, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    if (code != FW_UPGRADE_E_STEP && !refusal_reported_) observer_.refused("", text);
    observer_.step_failed(step_no_, step_text_, text);
    observer_.step_ended(step_no_, result < 0 ? result : -1);
    step_open_ = false;
    return code;
}

int Run::write_partition(const PlatformRow &row, part_info &p) {
    const int k = plan_.image_of(p);
    fw_image_entry *image = &plan_.directory()[k];
    step(p.name, p.dev_path, image->size, "%s: image %d (%u bytes) into %s", p.name, k, image->size, p.dev_path);
    int r = fw_proc_mkfs_preproc(&p, image);
    if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "partition %s: mkfs pre-procedure returned %d", p.name, r);
    // What the pre-procedure saved in RAM reaches the card before the write.
    if (int w = keep_handover(row); w != 0) return w;
    if (p.mkfs_skip) observer_.partition(p.name, PartitionFate::preserved);
    if (!p.mkfs_skip && resumed_ && holds_image(p, *image)) {
        print_log("%s already holds image %d: not rewritten\n", p.dev_path, k);
    } else {
        r = fw_mkfs_part(&p, image, package_);
        if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "partition %s: writing image %d returned %d", p.name, k, r);
    }
    r = fw_proc_mkfs_postproc(&p, image);
    if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "partition %s: mkfs post-procedure returned %d", p.name, r);
    if (int w = keep_handover(row); w != 0) return w;
    // The hand-over post-procedure takes over the upgrade log and puts back
    // the files saved from the old partition; it reports a partition that
    // will not mount as success, but then nothing was moved.
    if (row.log_handover != nullptr && std::strcmp(p.name, row.log_handover) == 0 && !log_on_flash)
        return fail(FW_UPGRADE_E_STEP, -1,
                    "partition %s was written but does not mount: the upgrade log and the files saved from the "
                    "old partition were not moved onto it",
                    p.name);
    if (!p.mkfs_skip) observer_.partition(p.name, PartitionFate::written);
    return 0;
}

uint32_t Run::kernel_length() const {
    const part_info *kernel = plan_.kernel();
    const uint32_t stored = plan_.entry(plan_.image_of(*kernel)).size;
    return kernel_written_ != 0 && kernel_written_ <= UINT32_MAX ? static_cast<uint32_t>(kernel_written_) : stored;
}

int Run::flash_postproc(const PlatformRow &row) {
    step("", row.tables.device, 0, "%s", row.tables.postproc_step);
    // The table is written once, with the kernel's length known from the
    // package, whether the kernel is written before or after it.
    if (row.postproc_records_kernel != nullptr) row.postproc_records_kernel(kernel_length());
    const int r = fw_proc_flash_postproc(plan_.directory());
    if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "flash post-procedure returned %d", r);
    table_records_kernel_ = row.postproc_records_kernel != nullptr;
    observer_.boot_table_written(row.tables.what);
    return 0;
}

int Run::preflight(const PlatformRow &row) {
    const std::vector<PlannedWrite> plan = plan_.writes(row);
    step("", "", 0, "preflight: %zu images against this device (lengths, kinds)", plan.size());
    report_plan(row);
    PreflightResult result = fw::upgrade::preflight(plan, package_);
    for (const std::string &f : plan_.unplaced(row)) result.faults.push_back(f);
    preflight_boot_table(row, result);
    observer_.preflight_read(result.package_bytes_read);
    kernel_written_ = result.kernel_written;
    if (result.faults.empty() && options_.missing_tools != nullptr) {
        const char *path = std::getenv("PATH");
        *options_.missing_tools = tools_missing(tools_needed(plan, row), path != nullptr ? path : "");
        std::string names;
        for (const std::string &t : *options_.missing_tools) names += (names.empty() ? "" : ", ") + t;
        if (!names.empty())
            return fail(FW_UPGRADE_E_REFUSED, -1,
                        "this environment lacks %s, which the upgrade's command lines run; nothing was written",
                        names.c_str());
    }
    if (result.faults.empty()) return 0;
    std::string why = std::to_string(result.faults.size()) +
                      (result.faults.size() == 1 ? " image does" : " images do") +
                      " not fit this device; nothing was written:";
    for (const std::string &f : result.faults) {
        const std::string partition = f.substr(0, f.find(':'));
        observer_.partition(partition, PartitionFate::refused);
        observer_.refused(partition, f);
        why += "\n    " + f;
    }
    refusal_reported_ = true;
    return fail(FW_UPGRADE_E_REFUSED, -1, "%s", why.c_str());
}

// Each image in the order it is written, with its partition's writer.
void Run::report_plan(const PlatformRow &row) {
    const std::vector<PlannedWrite> plan = plan_.writes(row);
    int place = 0;
    for (const PlannedWrite &w : plan) {
        bytes_planned_ += w.image->size;
        PlannedImage image;
        image.place = ++place;
        image.index = w.index;
        image.partition = w.part->name;
        image.target = w.part->dev_path ? w.part->dev_path : "";
        const int type = static_cast<int>(w.part->fs_type);
        const char *word = type >= 0 && type < kFsTypeCount ? kFsTypes[type].word : "unknown";
        image.writer = w.part == plan_.kernel() ? std::string("flash upgrader (") + row.name + ", " + word + ")"
                                                : std::string(word);
        image.bytes = w.image->size;
        observer_.planned(image);
    }
}

int Run::wipe_first(const PlatformRow &row) {
    if (row.wipe_first == nullptr) return 0;
    part_info *p = plan_.find(row.wipe_first);
    if (p == nullptr) return 0;
    step(p->name, p->dev_path, 0, "%s: wiped first: %s", p->name, row.wipe_first_why);
    // An entry without an image: the writer wipes the partition.
    fw_image_entry none{};
    const int r = fw_mkfs_part(p, &none, package_);
    if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "partition %s: wiping returned %d", p->name, r);
    observer_.partition(p->name, PartitionFate::wiped);
    return 0;
}

int Run::mark(const PlatformRow &row) {
    resume::PackageId id;
    std::string why;
    if (!resume::identify(path_, id, why))
        return fail(FW_UPGRADE_E_PACKAGE, -1, "cannot read %s again: %s", package_, why.c_str());
    resumed_ = resume::read_mark(path_, id) == resume::MarkState::matches;
    if (resumed_) {
        // The interrupted run's hand-over is the one taken before its
        // writes: RAM lost it with the power.
        std::fprintf(stderr, "%s names %s: finishing the interrupted upgrade\n", resume::mark_path(path_).c_str(),
                     id.name.c_str());
        resume::restore_handover(path_, row.ram_handover, row.ram_handover_count);
    } else {
        // Another package's files must never be put back.
        resume::clear_handover(path_);
        if (!resume::write_mark(path_, id, why))
            return fail(FW_UPGRADE_E_DEVICE, -1,
                        "cannot mark the upgrade in progress on the card (%s); nothing was written", why.c_str());
    }
    return keep_handover(row);
}

int Run::keep_handover(const PlatformRow &row) {
    std::string why;
    if (resume::save_handover(path_, row.ram_handover, row.ram_handover_count, why)) return 0;
    return fail(FW_UPGRADE_E_STEP, -1, "cannot keep the files saved in RAM on the card: %s", why.c_str());
}

bool Run::holds_image(const part_info &p, const fw_image_entry &image) const {
    // Only images written as stored are compared; anything else is
    // rewritten, which is always safe.
    const int type = static_cast<int>(p.fs_type);
    if (type == FS_TYPE_UBIFS || image.size == 0 || p.dev_path == nullptr) return false;
    if ((type == FS_TYPE_RAW || type == FS_TYPE_EXT4) && fw::decompressor_word(p.compress_type) != nullptr)
        return false;
    // The partition is held to the digest the checked read took, never to
    // a second read of the card: a card that answers differently must not
    // make a step look done.
    const CheckedImage *checked = nullptr;
    if (find_checked_image(package_, image, &checked) != CheckedLookup::found ||
        checked->digest.kind == DigestKind::none)
        return false;
    // The raw writer puts the boot loader behind the first sector; nandwrite
    // pads the last page with 0xFF.
    const uint64_t at = type == FS_TYPE_RAW && std::strcmp(p.name, "bootloader") == 0 ? 512 : 0;
    uint64_t pad = 0;
    if (type == FS_TYPE_MTD) {
        MtdGeometry g;
        if (!mtd_geometry(p.dev_path, &g) || g.page_size == 0) return false;
        pad = (g.page_size - image.size % g.page_size) % g.page_size;
    }
    fw::UniqueFile part(std::fopen(p.dev_path, "rb"));
    if (!part || ::fseeko(part.get(), static_cast<off_t>(at), SEEK_SET) != 0) return false;
    ImageHasher hasher(checked->digest.kind);
    if (!hasher.ready()) return false;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint64_t left = image.size; left > 0;) {
        const size_t n = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        if (std::fread(buffer.data(), 1, n, part.get()) != n) return false;
        hasher.update(buffer.data(), n);
        left -= n;
    }
    for (uint64_t i = 0; i < pad; ++i)
        if (std::fgetc(part.get()) != 0xFF) return false;
    return hasher.final() == checked->digest;
}

int Run::cover_kernel(const PlatformRow &row) {
    if (row.cover_kernel == nullptr) return 0;
    const uint32_t length = kernel_length();
    step("", row.tables.device, 0, "%s: its record of the kernel checked against the kernel's %u bytes",
         row.tables.what, length);
    switch (row.cover_kernel(length)) {
    case KernelCover::covered: return 0;
    case KernelCover::raised: observer_.boot_table_written(row.tables.what); return 0;
    case KernelCover::failed: break;
    }
    return fail(FW_UPGRADE_E_STEP, -1,
                "the %s cannot record the kernel's %u bytes: the boot loader would load it cut short", row.tables.what,
                length);
}

int Run::upgrade() {
    step("", "", 0, "verify %s (markers, layout, CRCs)", package_);
    if (path_.empty()) return fail(FW_UPGRADE_E_PACKAGE, -1, "the package name is too long for a path on the SD card");
    // The header as the verification read it: a refusal for the project
    // names both projects without reading the package again.
    std::string header;
    VerifyObserver seen;
    seen.bytes.take = [](void *context, const uint8_t *bytes, size_t size) {
        auto &h = *static_cast<std::string *>(context);
        if (h.size() < pkg::kHeaderSize)
            h.append(reinterpret_cast<const char *>(bytes), std::min(size, pkg::kHeaderSize - h.size()));
    };
    seen.bytes.context = &header;
    const int verified = c_edge("fw_verify_file", -1, [&] {
        return verify_file(package_, options_.project, options_.progress_display ? 1 : 0, &seen);
    });
    if (options_.progress_display) observer_.progress_ended();
    if (verified < 0) {
        const std::string other = other_project(header, options_.project);
        if (!other.empty())
            return fail(FW_UPGRADE_E_PACKAGE, verified,
                        "%s is not a sound package: its project is \"%s\", the device's is \"%s\"", package_,
                        other.c_str(), printable_text(options_.project, SIZE_MAX, true).c_str());
        return fail(FW_UPGRADE_E_PACKAGE, verified, "%s is not a sound package", package_);
    }
    // Without the progress display the verification reads no image and so
    // checks no signature: a device that trusts keys checks it here.
    if (!options_.progress_display) {
        const int sig = check_device_signature(package_, options_.project);
        if (sig != FW_SIG_VALID && sig != FW_SIG_NO_TRUSTED_KEY)
            return fail(FW_UPGRADE_E_PACKAGE, -1, "%s is not signed as this device requires", package_);
    }
    fw_image_entry dir[FW_MAX_IMAGES];
    uint32_t num_image = FW_MAX_IMAGES;
    if (fw_get_info(package_, &header_, dir, &num_image) < 0 || num_image == 0 || num_image > FW_MAX_IMAGES)
        return fail(FW_UPGRADE_E_PACKAGE, -1, "cannot read the directory of %s", package_);
    plan_.set_directory(dir, num_image);

    step("", "", 0, "register the procedure set");
    const PlatformRow *row = fw_init_proc_plugin() < 0 ? nullptr : registered_platform();
    if (row == nullptr)
        return fail(FW_UPGRADE_E_DEVICE, -1,
                    "no procedure set fits this device (see the \"platform\" partition of /etc/parttab)");
    observer_.procedure_set(row->name);

    // The plan, judged before anything is written.
    std::string why = plan_.read_tables();
    if (!why.empty()) return fail(FW_UPGRADE_E_DEVICE, -1, "%s", why.c_str());
    std::string refused;
    why = plan_.make(*row, refused);
    if (!refused.empty()) {
        observer_.partition(refused, PartitionFate::refused);
        observer_.refused(refused, why);
        refusal_reported_ = true;
    }
    if (!why.empty()) return fail(FW_UPGRADE_E_REFUSED, -1, "%s", why.c_str());
    if (int r = preflight(*row); r != 0) return r;
    if (mode_ == Mode::check) {
        end_step(0);
        observer_.would_go_ahead(step_no_);
        return FW_UPGRADE_OK;
    }

    step("", "", 0, "flash pre-procedure");
    if (int m = mark(*row); m != 0) return m;
    const ResumingRun resuming(resumed_);
    int r = fw_proc_flash_preproc();
    if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "flash pre-procedure returned %d", r);
    if (int w = wipe_first(*row); w != 0) return w;

    for (part_info *p : plan_.order())
        if (int w = write_partition(*row, *p); w != 0) return w;

    const BootTables &tables = row->tables;
    if (tables.postproc == PostprocTime::behind_trigger && tables.trigger != nullptr && plan_.carries(tables.trigger))
        if (int w = flash_postproc(*row); w != 0) return w;

    part_info *kernel = plan_.kernel();
    const int k = plan_.image_of(*kernel);
    fw_image_entry *kernel_image = &plan_.directory()[k];
    step(kernel->name, kernel->dev_path, kernel_image->size, "%s: flash upgrader with image %d (%u bytes)",
         kernel->name, k, kernel_image->size);
    // Recorded as the boot loader loads it, decompressed where the
    // partition stores it so, not short of it for a moment.
    kernel_loads_as(kernel_length());
    r = fw_proc_flash_upgrader(package_, kernel_image);
    kernel_loads_as(0);
    if (r < 0) return fail(FW_UPGRADE_E_STEP, r, "partition %s: flash upgrader returned %d", kernel->name, r);
    observer_.partition(kernel->name, PartitionFate::written);
    if (plan_.find(kSnapshot) != nullptr) observer_.partition(kSnapshot, PartitionFate::wiped);
    // Where the table was written behind its trigger with the kernel's
    // length, the flash upgrader finds the kernel recorded and writes none.
    if (tables.flash_upgrader_writes && !table_records_kernel_) observer_.boot_table_written(tables.what);

    if (tables.postproc == PostprocTime::last)
        if (int w = flash_postproc(*row); w != 0) return w;
    if (tables.postproc == PostprocTime::last)
        if (int w = cover_kernel(*row); w != 0) return w;
    end_step(0);
    // The last storage change is done: a cut from here on needs nothing
    // finished. A mark that stays only makes a later recovery redo it.
    std::string left;
    if (!resume::clear_mark(path_, left))
        std::fprintf(stderr, "fw_upgrade_run(): the upgrade is done, but its mark stays on the card: %s\n",
                     left.c_str());
    // Only after the last step: a run that fails anywhere keeps the old
    // minimum, so the device still takes the release it holds.
    raise_min_security_version(package_, "fw_upgrade_run()");
    observer_.completed(step_no_);
    return FW_UPGRADE_OK;
}

int guarded(const char *package, UpgradeObserver &observer, const Options &options, Mode mode) {
    try {
        Run run(package, observer, options, mode);
        return run.upgrade();
    } catch (const std::exception &e) {
        observer.aborted(e.what());
        return FW_UPGRADE_E_INTERNAL;
    }
}

}  // namespace

int run(const char *package, UpgradeObserver &observer, const Options &options) {
    return guarded(package, observer, options, Mode::run);
}

int check(const char *package, UpgradeObserver &observer, const Options &options) {
    return guarded(package, observer, options, Mode::check);
}

int run_upgrade(const char *package, UpgradeObserver &observer, const char *project) {
    Options options;
    options.project = project;
    return run(package, observer, options) == FW_UPGRADE_OK ? 0 : 1;
}

}  // namespace fw::upgrade
