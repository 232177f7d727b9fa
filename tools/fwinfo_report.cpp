// fwinfo's report: every field with its verdict, then the module's own
// verification of the same file.
#include "tools/fwinfo_report.h"

#include <algorithm>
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

namespace fw::tools {
namespace {

std::string text_of(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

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

}  // namespace

int fwinfo_report(const FwinfoOptions &options, FILE *out) {
    // Progress mode takes every image's CRC; each row shows its own verdict.
    const bool progress_mode = options.progress_mode;
    const bool crcs_checked = options.check_crc || progress_mode;
    const bool check_crc = crcs_checked;
    // The module takes a bare name as a file on the SD card; here it is a
    // file in the current directory.
    const std::string &package = options.package;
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
    std::fprintf(out, "package    %s (%lld bytes)\n", path.c_str(), file_size);
    std::fprintf(out, "magic      \"%s\" (%02x %02x %02x %02x) %s\n", text_of(h.magic, 4).c_str(),
                 static_cast<unsigned char>(h.magic[0]), static_cast<unsigned char>(h.magic[1]),
                 static_cast<unsigned char>(h.magic[2]), static_cast<unsigned char>(h.magic[3]), verdict(magic_ok));
    std::fprintf(out, "ver_user   \"%s\"\n", text_of(h.ver_user, sizeof h.ver_user).c_str());
    std::fprintf(out, "ver_proj   \"%s\"\n", text_of(h.ver_proj, sizeof h.ver_proj).c_str());
    std::fprintf(out, "ver_date   \"%s\"\n", text_of(h.ver_date, sizeof h.ver_date).c_str());
    const bool count_ok = h.num_image >= 1 && h.num_image <= FW_MAX_IMAGES;
    sound &= count_ok;
    std::fprintf(out, "num_image  %u %s\n", h.num_image, count_ok ? "ok" : "wrong (1 to 15)");
    std::fprintf(out, "crc path   %s\n",
                 fw::crc::active() == fw::crc::portable ? "portable" : fw::crc::fast_path_name());

    if (count_ok) {
        fw::pkg::RawEntry raw_dir[FW_MAX_IMAGES];
        const size_t dir_bytes = h.num_image * fw::pkg::kEntrySize;
        if (std::fread(raw_dir, 1, dir_bytes, f.get()) != dir_bytes) {
            std::fprintf(out, "directory  the file ends inside the %zu-byte directory\n", dir_bytes);
            sound = false;
        } else {
            std::fprintf(out, "%3s %12s %12s %-6s %-10s %-6s %-10s %-6s %s\n", "#", "size", "offset", "", "marker", "",
                         "crc32", "", "version");
            uint64_t expected = fw::pkg::kHeaderSize + dir_bytes;
            for (uint32_t k = 0; k < h.num_image; ++k) {
                const fw_image_entry e = fw::pkg::decode(raw_dir[k]);
                const bool off_ok = e.offset == expected;
                const bool mark_ok = e.magic == fw::pkg::img_magic(k);
                std::string crc_verdict = "";
                if (check_crc) {
                    uint32_t reg = 0;
                    const bool whole = crc_at(f.get(), e.offset, e.size, file_size, &reg);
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
                std::fprintf(out, "%3u %12u %12u %-6s 0x%08x %-6s 0x%08x %-6s \"%s\"\n", k, e.size, e.offset,
                             verdict(off_ok), e.magic, verdict(mark_ok), e.crc32, crc_verdict.c_str(),
                             text_of(e.img_version, sizeof e.img_version).c_str());
                if (!off_ok)
                    std::fprintf(out, "    image %u: offset should be %llu\n", k,
                                 static_cast<unsigned long long>(expected));
                expected += e.size;
            }
            if (file_size >= 0 && static_cast<unsigned long long>(file_size) < expected) {
                std::fprintf(out, "end        the file ends at %lld, before the last image's end at %llu\n", file_size,
                             static_cast<unsigned long long>(expected));
                sound = false;
            } else if (file_size >= 0 && static_cast<unsigned long long>(file_size) > expected) {
                std::fprintf(out, "end        %lld bytes after the last image (not read by the device)\n",
                             file_size - static_cast<long long>(expected));
            }
        }
    }
    f.reset();
    std::fflush(out);

    // The verification's progress mode asks the device's front panel to
    // show progress; a workstation has none, so no device program starts.
    fw::InertOs tool_os;
    fw::ScopedOs scoped(tool_os);
    const char *project = options.have_project ? options.project.c_str() : nullptr;
    const int verified = fw_verify_file(path.c_str(), project, progress_mode ? 1 : 0);
    if (progress_mode) std::fputc('\n', stderr);
    std::fprintf(out, "verify     %s%s\n", verified == 0 ? "passed" : "FAILED",
                 progress_mode ? "" : " (markers only: --no-progress skips the CRCs)");
    sound &= verified == 0;
    // Markers alone prove nothing of the images' bytes.
    std::fprintf(out, "result     %s\n", !sound          ? "NOT a sound package"
                                          : crcs_checked ? "sound package"
                                                         : "no fault found, CRCs not checked");
    return sound ? 0 : 1;
}

}  // namespace fw::tools
