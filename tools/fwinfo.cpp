// fwinfo: prints a firmware package's header and image directory and
// checks it with the module's own verification.
//
//   fwinfo [--project P] [--crc] [--no-progress] PACKAGE
//
// Exit status 0 when no fault was found (magic, image count, offsets,
// markers, the module's verification and, unless --no-progress is given
// without --crc, the CRCs), 1 for a package that is not sound, 2 for a
// usage error. Only a run that checked the CRCs calls a package sound.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fwupgrade.h"
#include "os/inert_os.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "package/crc32.h"
#include "package/package_format.h"

namespace {

const char kUsage[] =
    "usage: fwinfo [--project P] [--crc] [--no-progress] PACKAGE\n"
    "Prints the package's header and image directory (sizes, offsets and\n"
    "markers with ok/wrong) and runs the module's verification.\n"
    "  --project P    also require the package's project to be P\n"
    "  --crc          compute each image's CRC at its offset and show ok/wrong (also the\n"
    "                 default, since progress mode verifies the CRCs)\n"
    "  --no-progress  verify without progress mode: markers only, no display; the CRCs\n"
    "                 are then not checked unless --crc is given\n"
    "  -h, --help     this text\n"
    "Exit status: 0 no fault found (a sound package when the CRCs were checked),\n"
    "1 not sound, 2 usage error.\n";

std::string text_of(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

const char *verdict(bool ok) { return ok ? "ok" : "wrong"; }

// CRC register over size bytes at offset; false when the file ends first.
bool crc_at(FILE *f, uint32_t offset, uint32_t size, uint32_t *reg) {
    if (fseeko(f, offset, SEEK_SET) != 0) return false;
    std::vector<unsigned char> buf(1 << 20);
    *reg = 0xFFFFFFFFu;
    while (size > 0) {
        const size_t want = size < buf.size() ? size : buf.size();
        const size_t got = std::fread(buf.data(), 1, want, f);
        *reg = fw_crc32(*reg, buf.data(), static_cast<int>(got));
        size -= static_cast<uint32_t>(got);
        if (got < want) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string project, package;
    bool have_project = false, check_crc = false, progress_mode = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--project" && i + 1 < argc) {
            project = argv[++i];
            have_project = true;
        } else if (a == "--crc") {
            check_crc = true;
        } else if (a == "--no-progress") {
            progress_mode = false;
        } else if ((a.size() > 1 && a[0] == '-') || !package.empty()) {
            std::fprintf(stderr, "fwinfo: unexpected argument %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            package = a;
        }
    }
    if (package.empty()) {
        std::fprintf(stderr, "fwinfo: no package given\n%s", kUsage);
        return 2;
    }
    // Progress mode takes every image's CRC; each row shows its own verdict.
    const bool crcs_checked = check_crc || progress_mode;
    check_crc = crcs_checked;
    // The module takes a bare name as a file on the SD card; here it is a
    // file in the current directory.
    const std::string path = package.find('/') == std::string::npos ? "./" + package : package;

    // A FIFO would hang the reads, and a directory or a device is no copy
    // of a package.
    struct stat pst;
    if (::stat(path.c_str(), &pst) == 0 && !S_ISREG(pst.st_mode)) {
        std::fprintf(stderr, "fwinfo: %s: %s\n", path.c_str(),
                     S_ISDIR(pst.st_mode) ? "is a directory" : "not a regular file");
        return 1;
    }
    fw::UniqueFile f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        std::fprintf(stderr, "fwinfo: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st;
    const long long file_size = ::fstat(fileno(f.get()), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    fw::pkg::RawHeader raw;
    if (std::fread(&raw, 1, sizeof raw, f.get()) != sizeof raw) {
        std::fprintf(stderr, "fwinfo: %s: %lld bytes, shorter than the 64-byte header\n", path.c_str(), file_size);
        return 1;
    }
    const fw_meta_header h = fw::pkg::decode(raw);
    bool sound = true;

    const bool magic_ok = fw::pkg::magic_ok(h.magic);
    sound &= magic_ok;
    std::printf("package    %s (%lld bytes)\n", path.c_str(), file_size);
    std::printf("magic      \"%s\" (%02x %02x %02x %02x) %s\n", text_of(h.magic, 4).c_str(),
                static_cast<unsigned char>(h.magic[0]), static_cast<unsigned char>(h.magic[1]),
                static_cast<unsigned char>(h.magic[2]), static_cast<unsigned char>(h.magic[3]), verdict(magic_ok));
    std::printf("ver_user   \"%s\"\n", text_of(h.ver_user, sizeof h.ver_user).c_str());
    std::printf("ver_proj   \"%s\"\n", text_of(h.ver_proj, sizeof h.ver_proj).c_str());
    std::printf("ver_date   \"%s\"\n", text_of(h.ver_date, sizeof h.ver_date).c_str());
    const bool count_ok = h.num_image >= 1 && h.num_image <= FW_MAX_IMAGES;
    sound &= count_ok;
    std::printf("num_image  %u %s\n", h.num_image, count_ok ? "ok" : "wrong (1 to 15)");
    std::printf("crc path   %s\n", fw::crc::active() == fw::crc::portable ? "portable" : fw::crc::fast_path_name());

    if (count_ok) {
        fw::pkg::RawEntry raw_dir[FW_MAX_IMAGES];
        const size_t dir_bytes = h.num_image * fw::pkg::kEntrySize;
        if (std::fread(raw_dir, 1, dir_bytes, f.get()) != dir_bytes) {
            std::printf("directory  the file ends inside the %zu-byte directory\n", dir_bytes);
            sound = false;
        } else {
            std::printf("%3s %12s %12s %-6s %-10s %-6s %-10s %-6s %s\n", "#", "size", "offset", "", "marker", "",
                        "crc32", "", "version");
            uint64_t expected = fw::pkg::kHeaderSize + dir_bytes;
            for (uint32_t k = 0; k < h.num_image; ++k) {
                const fw_image_entry e = fw::pkg::decode(raw_dir[k]);
                const bool off_ok = e.offset == expected;
                const bool mark_ok = e.magic == fw::pkg::img_magic(k);
                std::string crc_verdict = "";
                if (check_crc) {
                    uint32_t reg = 0;
                    const bool whole = crc_at(f.get(), e.offset, e.size, &reg);
                    const bool crc_ok = whole && reg == e.crc32;
                    char note[64];
                    if (!whole)
                        std::snprintf(note, sizeof note, "wrong (the file ends inside image %u)", k);
                    else if (!crc_ok)
                        std::snprintf(note, sizeof note, "wrong (computed 0x%08x)", reg);
                    else
                        std::snprintf(note, sizeof note, "ok");
                    crc_verdict = note;
                    sound &= crc_ok;
                }
                sound &= off_ok && mark_ok;
                std::printf("%3u %12u %12u %-6s 0x%08x %-6s 0x%08x %-6s \"%s\"\n", k, e.size, e.offset,
                            verdict(off_ok), e.magic, verdict(mark_ok), e.crc32, crc_verdict.c_str(),
                            text_of(e.img_version, sizeof e.img_version).c_str());
                if (!off_ok) std::printf("    image %u: offset should be %llu\n", k, static_cast<unsigned long long>(expected));
                expected += e.size;
            }
            if (file_size >= 0 && static_cast<unsigned long long>(file_size) < expected) {
                std::printf("end        the file ends at %lld, before the last image's end at %llu\n", file_size,
                            static_cast<unsigned long long>(expected));
                sound = false;
            } else if (file_size >= 0 && static_cast<unsigned long long>(file_size) > expected) {
                std::printf("end        %lld bytes after the last image (not read by the device)\n",
                            file_size - static_cast<long long>(expected));
            }
        }
    }
    f.reset();
    std::fflush(stdout);

    // The verification's progress mode asks the device's front panel to
    // show progress; a workstation has none, so no device program starts.
    fw::InertOs tool_os;
    fw::ScopedOs scoped(tool_os);
    const int verified = fw_verify_file(path.c_str(), have_project ? project.c_str() : nullptr, progress_mode ? 1 : 0);
    if (progress_mode) std::fputc('\n', stderr);
    std::printf("verify     %s%s\n", verified == 0 ? "passed" : "FAILED",
                progress_mode ? "" : " (markers only: --no-progress skips the CRCs)");
    sound &= verified == 0;
    // Markers alone prove nothing of the images' bytes.
    std::printf("result     %s\n", !sound          ? "NOT a sound package"
                                    : crcs_checked ? "sound package"
                                                   : "no fault found, CRCs not checked");
    return sound ? 0 : 1;
}
