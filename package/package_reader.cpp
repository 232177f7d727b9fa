// Readers of the package header and image directory, and the version
// getters over the header's text fields.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/unique_fd.h"
#include "package/package_format.h"
#include "package/package_path.h"
#include "package/printable_text.h"

namespace fw {
namespace {

// Reads up to n bytes, riding out interrupted and partial reads; the count
// read (less than n at end of file or on an error).
size_t read_up_to(int fd, void *buf, size_t n) {
    size_t got = 0;
    auto *p = static_cast<char *>(buf);
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

UniqueFd open_package(const char *path) { return UniqueFd(::open(path, O_RDONLY | O_CLOEXEC)); }

#define PKG_MSG(line, fmt, ...) std::fprintf(stderr, "[%s():%05d] " fmt, __func__, line, ##__VA_ARGS__)

// One text field of the header, cut at its last byte as the getters do.
enum class Field { user, proj, date, full };

struct Getter {
    const char *name;
    int failed_line;
    int small_line;
};

int get_text(const char *path, char *buf, uint32_t size, Field field, const Getter &g) {
    fw_meta_header h;
    if (fw_get_meta_header(path, &h) < 0) {
        std::fprintf(stderr, "[%s():%05d] %s(): fw_get_meta_header() failed \n", g.name, g.failed_line,
                     g.name);
        return -1;
    }
    // The fields need no NUL of their own in the file.
    h.ver_user[sizeof h.ver_user - 1] = '\0';
    h.ver_proj[sizeof h.ver_proj - 1] = '\0';
    h.ver_date[sizeof h.ver_date - 1] = '\0';
    const char *text = field == Field::user ? h.ver_user : field == Field::proj ? h.ver_proj : h.ver_date;
    size_t needed = field == Field::full ? std::strlen(h.ver_proj) + std::strlen(h.ver_date) + 8
                                         : std::strlen(text) + 1;
    if (buf == nullptr || size < needed) {
        std::fprintf(stderr, "[%s():%05d] %s(): buf is not enough! \n", g.name, g.small_line, g.name);
        return -1;
    }
    if (field == Field::full)
        std::snprintf(buf, size, "%s_DSP_X_%s", h.ver_proj, h.ver_date);
    else
        std::memcpy(buf, text, needed);
    return 0;
}

}  // namespace
}  // namespace fw

using fw::pkg::kEntrySize;
using fw::pkg::kHeaderSize;

extern "C" FW_API int fw_get_info(const char *path, fw_meta_header *header, fw_image_entry *images,
                                  uint32_t *num_image) {
    if (path == nullptr) {
        PKG_MSG(454, "fw_get_info(): filepath is NULL \n");
        return -1;
    }
    const std::string file = fw::package_path(path);
    fw::UniqueFd fd = file.empty() ? fw::UniqueFd() : fw::open_package(file.c_str());
    if (!fd) {
        PKG_MSG(467, "fw_get_info(): open error! (%s) \n",
                fw::printable_text(file.empty() ? path : file.c_str(), SIZE_MAX).c_str());
        return -1;
    }
    fw::pkg::RawHeader raw;
    if (fw::read_up_to(fd.get(), &raw, kHeaderSize) != kHeaderSize) return -1;
    const fw_meta_header h = fw::pkg::decode(raw);
    if (header) *header = h;
    // The count is handed out before it is judged, so a caller sees why.
    if (num_image) *num_image = h.num_image;
    if (num_image && images && h.num_image != 0) {
        if (h.num_image > FW_MAX_IMAGES) {
            PKG_MSG(501, "fw_get_info(): num_image is invalid (%d/%d) \n", static_cast<int>(h.num_image),
                    FW_MAX_IMAGES);
            return -1;
        }
        fw::pkg::RawEntry dir[FW_MAX_IMAGES];
        const size_t want = h.num_image * kEntrySize;
        if (fw::read_up_to(fd.get(), dir, want) != want) return -1;
        for (uint32_t k = 0; k < h.num_image; ++k) images[k] = fw::pkg::decode(dir[k]);
    }
    return 0;
}

extern "C" FW_API int fw_get_meta_header(const char *path, fw_meta_header *header) {
    if (path == nullptr || header == nullptr) {
        PKG_MSG(529, "fw_get_meta_header(): filepath or meta is NULL \n");
        return -1;
    }
    const std::string file = fw::package_path(path);
    fw::UniqueFd fd = file.empty() ? fw::UniqueFd() : fw::open_package(file.c_str());
    if (!fd) {
        PKG_MSG(543, "fw_get_meta_header(): open error! (%s) \n",
                fw::printable_text(file.empty() ? path : file.c_str(), SIZE_MAX).c_str());
        return -1;
    }
    fw::pkg::RawHeader raw;
    if (fw::read_up_to(fd.get(), &raw, kHeaderSize) != kHeaderSize) {
        PKG_MSG(550, "fw_get_meta_header(): read error! (%s, sz=%d) \n", fw::printable_text(file).c_str(),
                static_cast<int>(kHeaderSize));
        return -1;
    }
    *header = fw::pkg::decode(raw);
    return 0;
}

extern "C" FW_API int fw_get_ver_user(const char *path, char *buf, uint32_t size) {
    return fw::get_text(path, buf, size, fw::Field::user, {"fw_get_ver_user", 596, 604});
}

extern "C" FW_API int fw_get_ver_proj(const char *path, char *buf, uint32_t size) {
    return fw::get_text(path, buf, size, fw::Field::proj, {"fw_get_ver_proj", 619, 627});
}

extern "C" FW_API int fw_get_ver_date(const char *path, char *buf, uint32_t size) {
    return fw::get_text(path, buf, size, fw::Field::date, {"fw_get_ver_date", 642, 650});
}

extern "C" FW_API int fw_get_ver_full(const char *path, char *buf, uint32_t size) {
    return fw::get_text(path, buf, size, fw::Field::full, {"fw_get_ver_full", 570, 579});
}
