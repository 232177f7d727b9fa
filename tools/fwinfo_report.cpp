// SPDX-License-Identifier: MIT
// fwinfo's report: every field with its verdict, then the module's own
// verification of the same file.
#include "tools/fwinfo_report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "os/unique_fd.h"
#include "package/crc32.h"
#include "package/image_content.h"
#include "package/kernel_entry.h"
#include "package/package_format.h"
#include "package/printable_text.h"
#include "package/signed_release.h"
#include "package/verify.h"
#include "tools/json.h"
#include "tools/quiet_verify.h"
#include "upgrade/upgrade_plan.h"
#ifdef FW_HAVE_SIGNATURES
#include "package/minisign.h"
#endif

namespace fw::tools {
namespace {

// A text field's bytes up to its NUL.
std::string raw_of(const char *field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return std::string(field, n);
}

// The same for the text report: between quotes, with control bytes,
// bytes of no UTF-8 character and '"' as \xNN and the backslash doubled.
std::string text_of(const std::string &raw) { return fw::printable_text(raw, true); }

const char *verdict(bool ok) { return ok ? "ok" : "wrong"; }

// CRC register over size bytes at offset; false when the file (of
// file_size bytes, -1 when unknown) ends first.
bool crc_at(FILE *f, uint32_t offset, uint32_t size, long long file_size, uint32_t *reg) {
    if (fseeko(f, offset, SEEK_SET) != 0) return false;
    *reg = 0xFFFFFFFFu;
    // The buffer need not be larger than what is left to read: a directory
    // entry may claim gigabytes in a file of a few bytes.
    uint64_t room = size < (1u << 20) ? size : (1u << 20);
    if (file_size >= 0) {
        const uint64_t left = static_cast<unsigned long long>(file_size) > offset ? file_size - offset : 0;
        if (size > 0 && left == 0) return false;
        room = std::min<uint64_t>(room, left);
    }
    std::vector<unsigned char> buf(room);
    while (size > 0) {
        const size_t want = size < buf.size() ? size : buf.size();
        const size_t got = std::fread(buf.data(), 1, want, f);
        *reg = fw_crc32(*reg, buf.data(), static_cast<int>(got));
        size -= static_cast<uint32_t>(got);
        if (got < want) return false;
    }
    return true;
}

// What fwinfo takes from the verification's read: each image's CRC and,
// for --key, the hash of the whole file, so the package is read once.
struct ReadAlong {
    std::vector<bool> have_crc;
    std::vector<uint32_t> crc;
    uint64_t bytes = 0;  // how many bytes went into the hash
#ifdef FW_HAVE_SIGNATURES
    fw::minisign::Prehash hash;
#endif
    bool hashing = false;
    // The kernel's bytes [kernel_from, kernel_from + kernel_size) of the
    // file go to the checker as they pass, so its content costs no
    // second read.
    uint64_t at = 0, kernel_from = 0, kernel_size = 0, kernel_seen = 0;
    std::unique_ptr<fw::content::Checker> kernel;

    void take(const uint8_t *data, size_t size) {
        const uint64_t lo = std::max(at, kernel_from), hi = std::min(at + size, kernel_from + kernel_size);
        if (kernel && lo < hi) {
            kernel->take(data + (lo - at), size_t(hi - lo));
            kernel_seen += hi - lo;
        }
        at += size;
        if (!hashing) return;
        bytes += size;
#ifdef FW_HAVE_SIGNATURES
        hash.update(data, size);
#endif
    }

    fw::VerifyObserver observer() {
        fw::VerifyObserver o;
        o.context = this;
        o.image_crc = [](void *context, uint32_t index, uint32_t value) {
            ReadAlong *a = static_cast<ReadAlong *>(context);
            if (index >= a->crc.size()) return;
            a->have_crc[index] = true;
            a->crc[index] = value;
        };
        if (hashing || kernel) {
            o.bytes.context = this;
            o.bytes.take = [](void *context, const uint8_t *data, size_t size) {
                static_cast<ReadAlong *>(context)->take(data, size);
            };
            o.read_to_end = hashing;
        }
        return o;
    }
};

}  // namespace

namespace {

// The absolute form of path, or path itself when it cannot be resolved.
std::string absolute(const std::string &path) {
    char *abs = ::realpath(path.c_str(), nullptr);
    const std::string resolved = abs ? abs : path;
    std::free(abs);
    return resolved;
}

// The upgrade's preflight of the package on a simulated device's tree. The
// tree's own tools (its sim/bin: the device's pv among them) come first on
// PATH while it runs; the package is named by its absolute path, as the
// device's table fields are. The tree is made absolute too: its pv finds
// the real pv on PATH past its own folder, which it knows by its absolute
// name, so a relative entry for that folder would have it run itself
// without end.
void run_preflight(const std::string &given_device, PackageReport &r) {
    r.preflight_run = true;
    const std::string package = absolute(r.path);
    const std::string device = absolute(given_device);
    const char *old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    const std::string tools = device + "/sim/bin";
    if (::access(tools.c_str(), X_OK) == 0) ::setenv("PATH", (tools + ":" + saved).c_str(), 1);
    fw::upgrade::PreflightResult result;
    {
        // The command runner's echo of each line ("$ pv ...") and what the
        // tree's tools print are kept out of the report; what is left (a
        // failed command's error) is shown on stderr beside it.
        fwtool::StderrCapture capture;
        r.preflight_error = fw::upgrade::preflight_on_device(device, package, r.preflight_set, result);
        r.preflight_messages = capture.lines("$ ");
    }
    r.preflight_faults = result.faults;
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace

PackageReport inspect_package(const FwinfoOptions &options) {
    PackageReport r;
    r.progress_mode = options.progress_mode;
    r.show_progress = options.show_progress;
    // Progress mode takes every image's CRC; each row shows its own verdict.
    r.crcs_checked = options.check_crc || options.progress_mode;
    // The module takes a bare name as a file on the SD card; here it is a
    // file in the current directory.
    const std::string &package = options.package;
    r.path = package.find('/') == std::string::npos ? "./" + package : package;

    // The checks read by path, more than once where the verification stops
    // early: a FIFO comes here spooled (fwinfo's main), and a directory or
    // a device is no copy of a package.
    struct stat pst;
    if (::stat(r.path.c_str(), &pst) == 0 && !S_ISREG(pst.st_mode)) {
        r.error = S_ISDIR(pst.st_mode) ? "is a directory" : "not a regular file";
        return r;
    }
    fw::UniqueFile f(std::fopen(r.path.c_str(), "rb"));
    if (!f) {
        r.error = std::strerror(errno);
        return r;
    }
    struct stat st;
    r.file_size = ::fstat(fileno(f.get()), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    fw::pkg::RawHeader raw;
    if (std::fread(&raw, 1, sizeof raw, f.get()) != sizeof raw) {
        r.error = std::to_string(r.file_size) + " bytes, shorter than the 64-byte header";
        return r;
    }
    const fw_meta_header h = fw::pkg::decode(raw);
    bool sound = true;
    std::memcpy(r.magic_bytes, h.magic, 4);
    r.magic_raw = raw_of(h.magic, 4);
    r.magic = text_of(r.magic_raw);
    r.magic_ok = fw::pkg::magic_ok(h.magic);
    sound &= r.magic_ok;
    r.user_raw = raw_of(h.ver_user, sizeof h.ver_user);
    r.proj_raw = raw_of(h.ver_proj, sizeof h.ver_proj);
    r.date_raw = raw_of(h.ver_date, sizeof h.ver_date);
    r.ver_user = text_of(r.user_raw);
    r.ver_proj = text_of(r.proj_raw);
    r.ver_date = text_of(r.date_raw);
    r.num_image = h.num_image;
    r.count_ok = h.num_image >= 1 && h.num_image <= FW_MAX_IMAGES;
    sound &= r.count_ok;
    r.crc_path = fw::crc::active() == fw::crc::portable ? "portable" : fw::crc::fast_path_name();

    if (r.count_ok) {
        fw::pkg::RawEntry raw_dir[FW_MAX_IMAGES];
        const size_t dir_bytes = h.num_image * fw::pkg::kEntrySize;
        r.directory_whole = std::fread(raw_dir, 1, dir_bytes, f.get()) == dir_bytes;
        sound &= r.directory_whole;
        if (r.directory_whole) {
            uint64_t expected = fw::pkg::first_image_offset(h.num_image);
            for (uint32_t k = 0; k < h.num_image; ++k) {
                const fw_image_entry e = fw::pkg::decode(raw_dir[k]);
                EntryReport er;
                er.index = k;
                er.size = e.size;
                er.crc32 = e.crc32;
                er.offset = e.offset;
                er.magic = e.magic;
                er.version_raw = raw_of(e.img_version, sizeof e.img_version);
                er.version = text_of(er.version_raw);
                er.expected_offset = expected;
                er.offset_ok = e.offset == expected;
                er.magic_ok = e.magic == fw::pkg::img_magic(k);
                sound &= er.offset_ok && er.magic_ok;
                expected += e.size;
                r.entries.push_back(er);
            }
            r.images_end = expected;
            if (r.file_size >= 0 && static_cast<unsigned long long>(r.file_size) < expected) {
                r.ends_early = true;
                sound = false;
            } else if (r.file_size >= 0) {
                r.trailing_bytes = r.file_size - static_cast<long long>(expected);
            }
        }
    }
    // The recovery reads the directory (fw_get_info), tests entry 0 and
    // the kernel's image header and CRCs; it takes no entry CRC and reads
    // no entry magic.
    if (!r.count_ok)
        r.recovery_fault = "the package holds " + std::to_string(h.num_image) + " images, no kernel to flash";
    else if (!r.directory_whole)
        r.recovery_fault = "the directory cannot be read whole";
    else
        r.recovery_fault = fw::pkg::kernel_entry_fault(
            {r.entries[0].size, r.entries[0].crc32, r.entries[0].offset, r.entries[0].magic, {}}, h.num_image,
            static_cast<uint64_t>(r.file_size));
    // Then the kernel as the boot loader takes it (judged below, from the
    // verification's read); no device is known here, so its length is not
    // judged against a partition.
    const bool judge_kernel = r.recovery_fault.empty();

    // The verification runs under an empty device root: the workstation's
    // own /etc/fw_keys/, if it has one, is no device's trusted keys (--key
    // names the keys to check a signature against).
    // Its read gives each image's CRC and, with --key, the signature's hash.
    ReadAlong along;
    along.have_crc.assign(r.entries.size(), false);
    along.crc.assign(r.entries.size(), 0);
#ifdef FW_HAVE_SIGNATURES
    along.hashing = !options.keys.empty() && options.progress_mode;
#endif
    if (judge_kernel) {
        along.kernel_from = r.entries[0].offset;
        along.kernel_size = r.entries[0].size;
        along.kernel = fw::content::uimage_checker(0);
    }
    const fw::VerifyObserver observer = along.observer();
    char empty_root[] = "/tmp/fwinfo-root-XXXXXX";
    const bool rooted = ::mkdtemp(empty_root) != nullptr && fw_set_root(empty_root) == 0;
    const fwtool::Verification v =
        fwtool::verify_quietly(r.path.c_str(), options.have_project ? options.project.c_str() : nullptr,
                               options.progress_mode ? 1 : 0, options.show_progress, &observer);
    if (rooted) fw_set_root(nullptr);
    ::rmdir(empty_root);
    r.verified = v.result == 0;
    r.verify_messages = v.messages;
    // The recovery's content check of its kernel, over the verification's
    // read where it took the kernel whole, else over a read of its own.
    if (judge_kernel) {
        r.recovery_fault =
            along.kernel_seen == along.kernel_size
                ? fw::pkg::kernel_content_fault(*along.kernel)
                : fw::pkg::kernel_content_fault(
                      r.path, {r.entries[0].size, r.entries[0].crc32, r.entries[0].offset, r.entries[0].magic, {}}, 0);
    }
    r.recovery_flashes = r.recovery_fault.empty();
    sound &= r.recovery_flashes;
    // Each image's verdict from the verification's read; the images it did
    // not reach (it stopped at a fault, or ran without progress mode under
    // --crc) are read here.
    if (r.crcs_checked) {
        for (EntryReport &er : r.entries) {
            er.crc_checked = true;
            if (along.have_crc[er.index]) {
                er.crc_whole = true;
                er.crc_computed = along.crc[er.index];
            } else {
                er.crc_whole = crc_at(f.get(), er.offset, er.size, r.file_size, &er.crc_computed);
            }
            er.crc_ok = er.crc_whole && er.crc_computed == er.crc32;
            sound &= er.crc_ok;
        }
    }
    f.reset();
    if (!options.device.empty()) {
        run_preflight(options.device, r);
        sound &= r.preflight_error.empty() && r.preflight_faults.empty();
    }
    r.sound = sound && r.verified;
    // The hash is whole when the verification read the file to its end.
    const bool hashed =
        along.hashing && r.verified && r.file_size >= 0 && along.bytes == static_cast<unsigned long long>(r.file_size);
#ifdef FW_HAVE_SIGNATURES
    uint8_t prehash[fw::minisign::kPrehashBytes];
    if (hashed) along.hash.final(prehash);
    r.signature = fwtool::check_package_signature(r.path, options.keys, hashed ? prehash : nullptr);
#else
    (void)hashed;
    r.signature = fwtool::check_package_signature(r.path, options.keys);
#endif
    return r;
}

void print_report(const PackageReport &r, FILE *out) {
    if (!r.error.empty()) {
        std::fprintf(stderr, "fwinfo: %s: %s\n", fw::printable_text(r.path).c_str(), r.error.c_str());
        return;
    }
    std::fprintf(out, "package    %s (%lld bytes)\n", fw::printable_text(r.path).c_str(), r.file_size);
    std::fprintf(out, "magic      \"%s\" (%02x %02x %02x %02x) %s\n", r.magic.c_str(), r.magic_bytes[0],
                 r.magic_bytes[1], r.magic_bytes[2], r.magic_bytes[3], verdict(r.magic_ok));
    std::fprintf(out, "ver_user   \"%s\"\n", r.ver_user.c_str());
    std::fprintf(out, "ver_proj   \"%s\"\n", r.ver_proj.c_str());
    std::fprintf(out, "ver_date   \"%s\"\n", r.ver_date.c_str());
    std::fprintf(out, "num_image  %u %s\n", r.num_image, r.count_ok ? "ok" : "wrong (1 to 15)");
    std::fprintf(out, "crc path   %s\n", r.crc_path.c_str());
    if (r.count_ok && !r.directory_whole)
        std::fprintf(out, "directory  the file ends inside the %zu-byte directory\n",
                     static_cast<size_t>(r.num_image) * fw::pkg::kEntrySize);
    if (r.directory_whole) {
        std::fprintf(out, "%3s %12s %12s %-6s %-10s %-6s %-10s %-6s %s\n", "#", "size", "offset", "", "marker", "",
                     "crc32", "", "version");
        for (const EntryReport &e : r.entries) {
            char note[64] = "";
            if (e.crc_checked && !e.crc_whole)
                std::snprintf(note, sizeof note, "wrong (the file ends inside image %u)", e.index);
            else if (e.crc_checked && !e.crc_ok)
                std::snprintf(note, sizeof note, "wrong (computed 0x%08x)", e.crc_computed);
            else if (e.crc_checked)
                std::snprintf(note, sizeof note, "ok");
            std::fprintf(out, "%3u %12u %12u %-6s 0x%08x %-6s 0x%08x %-6s \"%s\"\n", e.index, e.size, e.offset,
                         verdict(e.offset_ok), e.magic, verdict(e.magic_ok), e.crc32, note, e.version.c_str());
            if (!e.offset_ok)
                std::fprintf(out, "    image %u: offset should be %llu\n", e.index,
                             static_cast<unsigned long long>(e.expected_offset));
        }
        if (r.ends_early)
            std::fprintf(out, "end        the file ends at %lld, before the last image's end at %llu\n", r.file_size,
                         static_cast<unsigned long long>(r.images_end));
        else if (r.trailing_bytes > 0)
            std::fprintf(out, "end        %lld bytes after the last image (not read by the device)\n",
                         r.trailing_bytes);
    }
    std::fflush(out);
    // A failure names its cause: the verification's last message, which is
    // the one it stopped at (an earlier one may be a command's error). The
    // text is the module's own, its package bytes already escaped.
    const bool named = !r.verified && !r.verify_messages.empty();
    const std::string cause = named ? ": " + r.verify_messages.back() : "";
    // The verification's other messages, when its display did not show them.
    if (!r.show_progress)
        for (size_t i = 0; i + (named ? 1 : 0) < r.verify_messages.size(); ++i)
            std::fprintf(stderr, "%s\n", r.verify_messages[i].c_str());
    std::fprintf(out, "verify     %s%s%s\n", r.verified ? "passed" : "FAILED",
                 r.progress_mode ? "" : " (markers only: --no-progress skips the CRCs)", cause.c_str());
    if (r.recovery_flashes)
        std::fprintf(out, "recovery   flashes image 0 (kernel): %u bytes at offset %u\n", r.entries[0].size,
                     r.entries[0].offset);
    else
        std::fprintf(out, "recovery   REFUSES it (result -3): %s\n", r.recovery_fault.c_str());
    if (r.preflight_run) {
        std::fflush(out);
        for (const std::string &m : r.preflight_messages) std::fprintf(stderr, "%s\n", m.c_str());
        if (!r.preflight_error.empty())
            std::fprintf(out, "preflight  cannot be made: %s\n", r.preflight_error.c_str());
        else if (r.preflight_faults.empty())
            std::fprintf(out, "preflight  every image fits the device (%s procedure set)\n", r.preflight_set.c_str());
        else
            std::fprintf(out, "preflight  REFUSES it on the device (%s procedure set), nothing would be written:\n",
                         r.preflight_set.c_str());
        for (const std::string &f : r.preflight_faults) std::fprintf(out, "             %s\n", f.c_str());
    }
    const fwtool::SignatureVerdict &sig = r.signature;
    if (sig.checked && sig.result == FW_SIG_VALID) {
        std::fprintf(out, "signature  valid, by key %s\n", sig.key_id.c_str());
        std::fprintf(out, "comment    \"%s\"\n", fw::printable_text(sig.trusted_comment, true).c_str());
        fw::SignedRelease release;
        const std::string fault = fw::parse_signed_release(sig.trusted_comment, release);
        if (!fault.empty())
            std::fprintf(out, "release    UNREADABLE: %s\n", fw::printable_text(fault).c_str());
        else
            std::fprintf(out, "release    %s, security version %llu%s\n",
                         release.has_project ? ("project " + release.project).c_str()
                                             : "NO project (a device that trusts keys refuses it)",
                         static_cast<unsigned long long>(release.security_version),
                         release.has_security_version ? "" : " (none named: 0)");
    } else if (sig.checked) {
        std::string verdict = fwtool::verdict_word(sig.result);
        for (char &c : verdict) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::fprintf(out, "signature  %s: %s\n", verdict.c_str(), fw::printable_text(sig.cause).c_str());
    }
    // Markers alone prove nothing of the images' bytes.
    std::fprintf(out, "result     %s%s\n",
                 !r.sound         ? "NOT a sound package"
                 : r.crcs_checked ? "sound package"
                                  : "no fault found, CRCs not checked",
                 r.sound && !signature_ok(r) ? ", but NOT signed by a given key" : "");
}

void add_json(fwtool::JsonWriter &j, const PackageReport &r) {
    j.begin_object();
    j.string("package", r.path);
    if (!r.error.empty()) {
        j.string("error", r.error);
        j.boolean("sound", false);
        j.end_object();
        return;
    }
    j.number("file_size", r.file_size);
    j.begin_object("header");
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", r.magic_bytes[0], r.magic_bytes[1], r.magic_bytes[2],
                  r.magic_bytes[3]);
    // Each text as it is (docs/json.md), its bytes in hex beside it.
    j.string("magic", r.magic_raw, false).string("magic_hex", hex);
    j.text_and_hex("ver_user", r.user_raw).text_and_hex("ver_proj", r.proj_raw).text_and_hex("ver_date", r.date_raw);
    j.number("num_image", r.num_image);
    j.end_object();
    j.begin_array("checks");
    auto check = [&](const char *name, bool ran, bool ok, const std::string &detail) {
        j.begin_object().string("check", name).string("verdict", !ran ? "not checked" : ok ? "ok" : "wrong");
        if (!detail.empty()) j.string("detail", detail);
        j.end_object();
    };
    check("magic", true, r.magic_ok, "");
    check("num_image", true, r.count_ok, r.count_ok ? "" : "1 to 15");
    check("directory", r.count_ok, r.directory_whole,
          r.directory_whole || !r.count_ok ? "" : "the file ends inside it");
    check("end", r.directory_whole, !r.ends_early,
          r.ends_early ? "the file ends before the last image's end at " + std::to_string(r.images_end) : "");
    check("verify", true, r.verified, r.verify_messages.empty() ? "" : r.verify_messages.front());
    check("recovery", true, r.recovery_flashes, r.recovery_fault);
    check("preflight", r.preflight_run, r.preflight_error.empty() && r.preflight_faults.empty(),
          !r.preflight_error.empty()   ? r.preflight_error
          : r.preflight_faults.empty() ? ""
                                       : r.preflight_faults[0]);
    if (r.signature.checked) check("signature", true, r.signature.result == FW_SIG_VALID, r.signature.cause);
    j.end_array();
    if (r.preflight_run) {
        j.begin_object("preflight").string("procedure_set", r.preflight_set).string("error", r.preflight_error);
        j.begin_array("faults");
        for (const std::string &f : r.preflight_faults) j.string(nullptr, f);
        j.end_array();
        j.end_object();
    }
    // What the recovery program would do: flash image 0 (0) or refuse (-3).
    j.number("recovery_result", r.recovery_flashes ? 0 : -3);
    j.begin_array("images");
    for (const EntryReport &e : r.entries) {
        j.begin_object().number("index", e.index).number("size", e.size).number("offset", e.offset);
        j.number("expected_offset", static_cast<long long>(e.expected_offset)).number("crc32", e.crc32);
        j.number("magic", e.magic).text_and_hex("version", e.version_raw);
        j.string("offset_verdict", verdict(e.offset_ok)).string("magic_verdict", verdict(e.magic_ok));
        j.string("crc_verdict", !e.crc_checked ? "not checked" : e.crc_ok ? "ok" : "wrong");
        if (e.crc_checked && e.crc_whole) j.number("crc_computed", e.crc_computed);
        if (e.crc_checked && !e.crc_whole) j.string("crc_detail", "the file ends inside the image");
        j.end_object();
    }
    j.end_array();
    j.boolean("crcs_checked", r.crcs_checked);
    j.string("result", !r.sound ? "not sound" : r.crcs_checked ? "sound" : "no fault found, CRCs not checked");
    j.boolean("sound", r.sound);
    if (r.signature.checked) {
        const fwtool::SignatureVerdict &sig = r.signature;
        j.begin_object("signature").string("verdict", fwtool::verdict_word(sig.result));
        j.string("file", sig.signature_path);
        if (!sig.key_id.empty()) j.string("key_id", sig.key_id);
        if (sig.result == FW_SIG_VALID) {
            j.string("trusted_comment", sig.trusted_comment);
            fw::SignedRelease release;
            const std::string fault = fw::parse_signed_release(sig.trusted_comment, release);
            if (!fault.empty()) {
                j.string("release_fault", fault);
            } else {
                if (release.has_project) j.string("project", release.project);
                j.number("security_version", static_cast<long long>(release.security_version));
            }
        }
        if (!sig.cause.empty()) j.string("detail", sig.cause);
        j.end_object();
    }
    j.end_object();
}

int fwinfo_report(const FwinfoOptions &options, FILE *out) {
    const PackageReport r = inspect_package(options);
    print_report(r, out);
    return exit_status(r);
}

}  // namespace fw::tools
