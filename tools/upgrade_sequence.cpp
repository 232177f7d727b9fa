#include "tools/upgrade_sequence.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "package/package_path.h"
#include "config/part_table.h"

namespace fwtool {

const char kUpgradeOrder[] =
    "The steps, and why they come in this order:\n"
    "  1. fw_verify_file in progress mode: nothing is written from a package whose\n"
    "     markers, layout or CRCs are wrong.\n"
    "  2. fw_init_proc_plugin: the eMMC or the MTD procedure set, by the type of the\n"
    "     \"platform\" partition.\n"
    "  3. fw_proc_flash_preproc: eMMC loads the boot block and stages the MICOM image;\n"
    "     MTD loads the boot loader table from page 63 of /dev/mtd0.\n"
    "  4. Every partition of /etc/parttab whose image the package carries (found by\n"
    "     its image name in /etc/imagetab), but the kernel: mkfs pre-procedure, write,\n"
    "     mkfs post-procedure. \"platform\" and \"opt\" come first: their post-procedures\n"
    "     leave the marker and preference files that the \"bootloader\" pre-procedure\n"
    "     and the \"pref_default\" post-procedure read. The others follow in table order.\n"
    "     On MTD a \"rw\" that does not mount once written fails the step: its\n"
    "     post-procedure would leave the upgrade log and the saved files behind.\n"
    "  5. MTD, when \"ipl\" was written: fw_proc_flash_postproc. Writing \"ipl\" erased\n"
    "     /dev/mtd0, so page 63 takes the table once; the flash upgrader reloads the\n"
    "     table from flash, and the sizes recorded for \"ipl\" and \"pnlbl\" would be lost\n"
    "     unless they are on flash by then. A package with \"pnlbl\" but no \"ipl\" is\n"
    "     refused before anything is written: page 63 cannot be programmed twice.\n"
    "  6. fw_proc_flash_upgrader with the kernel's entry: writes \"uImage\", wipes\n"
    "     \"snapshot\"; eMMC records the kernel in the boot block, MTD rewrites the IPL\n"
    "     and writes the table with the new kernel size itself.\n"
    "  7. eMMC: fw_proc_flash_postproc rebuilds the boot block. It comes last: it\n"
    "     writes the block from the copy loaded in step 3 and sets entry 1 itself.\n"
    "     MTD runs no further post-procedure: one on the already aligned table would\n"
    "     add another 128 KiB to the kernel size and program page 63 twice.\n";

namespace {

constexpr const char *kKernel = "uImage";

// The image names of "/etc/imagetab", in package directory order.
struct ImageNames {
    char *names[FW_MAX_IMAGES] = {};
    uint32_t count = FW_MAX_IMAGES;
    ~ImageNames() {
        for (uint32_t i = 0; i < count && i < FW_MAX_IMAGES; ++i) std::free(names[i]);
    }
    ImageNames() = default;
    ImageNames(const ImageNames &) = delete;
    ImageNames &operator=(const ImageNames &) = delete;
};

class Run {
public:
    // A bare name is a file on the SD card: the module's readers apply that
    // rule themselves, the partition writers put the path into their
    // command lines as it is, so it is resolved once for all of them.
    Run(const char *package, FILE *out, FILE *err)
        : path_(fw::package_path(package)), package_(path_.c_str()), out_(out), err_(err) {}

    int upgrade();

private:
    void step(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    int fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // The directory index of the partition's image, or -1 when the package
    // does not carry it.
    int image_of(const part_info &p) const;
    int write_partition(part_info &p);

    const std::string path_;
    const char *package_;
    FILE *out_;
    FILE *err_;
    int step_no_ = 0;
    std::string step_text_;
    fw_meta_header header_{};
    fw_image_entry dir_[FW_MAX_IMAGES] = {};
    uint32_t num_image_ = 0;
    fw::PartTable table_;
    ImageNames images_;
};

std::string vformat(const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

void Run::step(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    step_text_ = vformat(fmt, ap);
    va_end(ap);
    std::fprintf(out_, "fw_upgrader: [%d] %s\n", ++step_no_, step_text_.c_str());
    std::fflush(out_);
}

int Run::fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    std::fflush(out_);
    std::fprintf(err_, "fw_upgrader: step %d (%s) failed: %s\n", step_no_, step_text_.c_str(), text.c_str());
    std::fflush(err_);
    return 1;
}

int Run::image_of(const part_info &p) const {
    for (uint32_t i = 0; i < images_.count && i < num_image_; ++i)
        if (p.img_name != nullptr && std::strcmp(images_.names[i], p.img_name) == 0)
            return dir_[i].size != 0 ? static_cast<int>(i) : -1;
    return -1;
}

int Run::write_partition(part_info &p) {
    const int k = image_of(p);
    step("%s: image %d (%u bytes) into %s", p.name, k, dir_[k].size, p.dev_path);
    int r = fw_proc_mkfs_preproc(&p, &dir_[k]);
    if (r < 0) return fail("partition %s: mkfs pre-procedure returned %d", p.name, r);
    if (p.mkfs_skip) std::fprintf(out_, "fw_upgrader:     %s is preserved (mkfs_skip)\n", p.name);
    r = fw_mkfs_part(&p, &dir_[k], package_);
    if (r < 0) return fail("partition %s: writing image %d returned %d", p.name, k, r);
    r = fw_proc_mkfs_postproc(&p, &dir_[k]);
    if (r < 0) return fail("partition %s: mkfs post-procedure returned %d", p.name, r);
    // The MTD "rw" post-procedure takes over the upgrade log and puts back
    // the files saved from the old partition; it reports a partition that
    // will not mount as success, but then nothing was moved.
    if (fw_proc_current->mkfs_postproc == fw_mtd_mkfs_postproc && std::strcmp(p.name, "rw") == 0 && !log_on_flash)
        return fail("partition rw was written but does not mount: the upgrade log and the files saved from the old "
                    "partition were not moved onto it");
    return 0;
}

int Run::upgrade() {
    step("verify %s (markers, layout, CRCs)", package_);
    if (path_.empty()) return fail("the package name is too long for a path on the SD card");
    const int verified = fw_verify_file(package_, nullptr, 1);
    // The progress display ends with a carriage return, not a line.
    std::fputc('\n', err_);
    if (verified < 0) return fail("%s is not a sound package", package_);
    if (fw_get_info(package_, &header_, dir_, &num_image_) < 0 || num_image_ == 0 || num_image_ > FW_MAX_IMAGES)
        return fail("cannot read the directory of %s", package_);

    step("register the procedure set");
    if (fw_init_proc_plugin() < 0 || fw_proc_current == nullptr)
        return fail("no procedure set fits this device (see the \"platform\" partition of /etc/parttab)");
    const bool mtd = fw_proc_current->flash_upgrader == fw_mtd_flash_upgrader;
    std::fprintf(out_, "fw_upgrader:     %s procedure set\n", mtd ? "MTD" : "eMMC");

    // The plan, judged before anything is written.
    if (fw_get_part_info(table_.parts, &table_.count) < 0) return fail("cannot read /etc/parttab");
    if (fw_get_image_info(images_.names, &images_.count) < 0) return fail("cannot read /etc/imagetab");
    part_info *kernel = nullptr;
    std::vector<part_info *> order;
    bool ipl = false, pnlbl = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < table_.count; ++i) {
            part_info &p = table_.parts[i];
            if (image_of(p) < 0) continue;
            if (std::strcmp(p.name, kKernel) == 0) {
                if (pass == 0 && kernel == nullptr) kernel = &p;
                continue;
            }
            const bool first = std::strcmp(p.name, "platform") == 0 || std::strcmp(p.name, "opt") == 0;
            if (first != (pass == 0)) continue;
            order.push_back(&p);
            ipl |= std::strcmp(p.name, "ipl") == 0;
            pnlbl |= std::strcmp(p.name, "pnlbl") == 0;
        }
    }
    if (kernel == nullptr) return fail("the package carries no image for the \"%s\" partition", kKernel);
    if (mtd && pnlbl && !ipl)
        return fail("the package carries \"pnlbl\" but not \"ipl\": the loader table's pnlbl size can only be "
                    "written behind a new IPL; nothing was written");

    step("flash pre-procedure");
    int r = fw_proc_flash_preproc();
    if (r < 0) return fail("flash pre-procedure returned %d", r);

    for (part_info *p : order)
        if (write_partition(*p) != 0) return 1;

    if (mtd && ipl) {
        step("loader table with the new ipl and pnlbl sizes, behind the new IPL");
        r = fw_proc_flash_postproc(dir_);
        if (r < 0) return fail("flash post-procedure returned %d", r);
    }

    const int k = image_of(*kernel);
    step("%s: flash upgrader with image %d (%u bytes)", kernel->name, k, dir_[k].size);
    r = fw_proc_flash_upgrader(package_, &dir_[k]);
    if (r < 0) return fail("partition %s: flash upgrader returned %d", kernel->name, r);

    if (!mtd) {
        step("flash post-procedure (boot block)");
        r = fw_proc_flash_postproc(dir_);
        if (r < 0) return fail("flash post-procedure returned %d", r);
    }
    std::fprintf(out_, "fw_upgrader: upgrade complete: %d steps\n", step_no_);
    return 0;
}

}  // namespace

int run_upgrade(const char *package, FILE *out, FILE *err) {
    try {
        Run run(package, out, err);
        return run.upgrade();
    } catch (const std::exception &e) {
        std::fprintf(err, "fw_upgrader: %s\n", e.what());
        return 1;
    }
}

}  // namespace fwtool
