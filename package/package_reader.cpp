// SPDX-License-Identifier: MIT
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
#include "os/c_edge.h"
#include "os/prefixed_message.h"
#include "os/unique_fd.h"
#include "package/package_format.h"
#include "package/package_path.h"
#include "package/printable_text.h"

namespace fw {
namespace {

// Reads up to n bytes, riding out interrupted and partial reads; the count
// read (less than n at end of file or on an error).
size_t read_up_to(int fd, void *buf, size_t n) {
    // The count tells callers everything: they compare it with what they asked for, so an early
    // end of file and a read error look the same to them.
    size_t got = 0;
    auto *p = static_cast<char *>(buf);
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        // A signal that interrupts the read before any byte arrives is no failure, so the same
        // position is tried again.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// O_CLOEXEC keeps the descriptor out of programs this process starts.
UniqueFd open_package(const char *path) { return UniqueFd(::open(path, O_RDONLY | O_CLOEXEC)); }

// One text field of the header, cut at its last byte as the getters do.
enum class Field { user, proj, date, full };

// The name and line numbers that one version getter puts in its messages: failed_line goes with an
// unreadable header, small_line with a buffer that is null or too small.
struct Getter {
    const char *name;
    int failed_line;
    int small_line;
};

// Shared body of the four version getters. It reads the header through the public
// fw_get_meta_header, so an unreadable package prints that function's message first and then one
// under the getter's own name. buf is written only on success.
int get_text(const char *path, char *buf, uint32_t size, Field field, const Getter &g) {
    fw_meta_header h;
    if (fw_get_meta_header(path, &h) < 0) {
        print_prefixed(g.name, g.failed_line, "%s(): fw_get_meta_header() failed \n", g.name);
        return -1;
    }
    // The fields need no NUL of their own in the file.
    h.ver_user[sizeof h.ver_user - 1] = '\0';
    h.ver_proj[sizeof h.ver_proj - 1] = '\0';
    h.ver_date[sizeof h.ver_date - 1] = '\0';
    // Field::full also lands on ver_date here, but it uses text neither for the size nor for the
    // copy below.
    const char *text = field == Field::user ? h.ver_user : field == Field::proj ? h.ver_proj : h.ver_date;
    // The 8 is the seven characters of "_DSP_X_" plus the NUL. A project "A1" with the date
    // "20240102" needs 2 + 8 + 8 = 18 bytes.
    size_t needed =
        field == Field::full ? std::strlen(h.ver_proj) + std::strlen(h.ver_date) + 8 : std::strlen(text) + 1;
    // A text that does not fit is refused whole, never cut. A null buf counts as too small.
    if (buf == nullptr || size < needed) {
        print_prefixed(g.name, g.small_line, "%s(): buf is not enough! \n", g.name);
        return -1;
    }
    if (field == Field::full)
        std::snprintf(buf, size, "%s_DSP_X_%s", h.ver_proj, h.ver_date);
    else
        std::memcpy(buf, text, needed);
    return 0;
}

using pkg::kEntrySize;
using pkg::kHeaderSize;

// Each of header, images and num_image may be null. The directory is read only when both images
// and num_image are given, and images must then have room for FW_MAX_IMAGES entries, since the
// caller learns the count only from this same call.
int get_info(const char *path, fw_meta_header *header, fw_image_entry *images, uint32_t *num_image) {
    if (path == nullptr) {
        print_prefixed("fw_get_info", 454, "fw_get_info(): filepath is NULL \n");
        return -1;
    }
    const std::string file = package_path(path);
    // An empty path means the joined name was too long. It takes the open error branch without an
    // open, and the message then shows the name as the caller gave it.
    UniqueFd fd = file.empty() ? UniqueFd() : open_package(file.c_str());
    if (!fd) {
        print_prefixed("fw_get_info", 467, "fw_get_info(): open error! (%s) \n",
                       fw::printable_text(file.empty() ? path : file.c_str(), SIZE_MAX).c_str());
        return -1;
    }
    pkg::RawHeader raw;
    // Nothing has been handed out yet, so a file shorter than 64 bytes leaves all outputs
    // untouched.
    if (read_up_to(fd.get(), &raw, kHeaderSize) != kHeaderSize) return -1;
    const fw_meta_header h = pkg::decode(raw);
    if (header) *header = h;
    // The count is handed out before it is judged, so a caller sees why.
    if (num_image) *num_image = h.num_image;
    // A package with no images is a success here, and images stays as it was.
    if (num_image && images && h.num_image != 0) {
        // This bound must come before the read below: dir is a fixed array on the stack, and the
        // count comes straight from the file.
        if (h.num_image > FW_MAX_IMAGES) {
            print_prefixed("fw_get_info", 501, "fw_get_info(): num_image is invalid (%d/%d) \n",
                           static_cast<int>(h.num_image), FW_MAX_IMAGES);
            return -1;
        }
        pkg::RawEntry dir[FW_MAX_IMAGES];
        // Three images, for example, make 3 * 24 = 72 bytes, which follow the header directly,
        // where the descriptor now stands.
        const size_t want = h.num_image * kEntrySize;
        if (read_up_to(fd.get(), dir, want) != want) return -1;
        // Decoding starts only once the whole directory is in, so a cut one leaves images
        // untouched, though header and num_image are already filled.
        for (uint32_t k = 0; k < h.num_image; ++k) images[k] = pkg::decode(dir[k]);
    }
    return 0;
}

// Stricter than get_info: both arguments are required, and the header is written only after all 64
// bytes were read.
int get_meta_header(const char *path, fw_meta_header *header) {
    if (path == nullptr || header == nullptr) {
        print_prefixed("fw_get_meta_header", 529, "fw_get_meta_header(): filepath or meta is NULL \n");
        return -1;
    }
    const std::string file = package_path(path);
    UniqueFd fd = file.empty() ? UniqueFd() : open_package(file.c_str());
    if (!fd) {
        print_prefixed("fw_get_meta_header", 543, "fw_get_meta_header(): open error! (%s) \n",
                       printable_text(file.empty() ? path : file.c_str(), SIZE_MAX).c_str());
        return -1;
    }
    pkg::RawHeader raw;
    if (read_up_to(fd.get(), &raw, kHeaderSize) != kHeaderSize) {
        print_prefixed("fw_get_meta_header", 550, "fw_get_meta_header(): read error! (%s, sz=%d) \n",
                       printable_text(file).c_str(), static_cast<int>(kHeaderSize));
        return -1;
    }
    *header = pkg::decode(raw);
    return 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_get_info(const char *path, fw_meta_header *header, fw_image_entry *images,
                                  uint32_t *num_image) {
    return fw::c_edge("fw_get_info", -1, [&] { return fw::get_info(path, header, images, num_image); });
}

extern "C" FW_API int fw_get_meta_header(const char *path, fw_meta_header *header) {
    return fw::c_edge("fw_get_meta_header", -1, [&] { return fw::get_meta_header(path, header); });
}

// Each getter's messages carry its name and its two source lines.
extern "C" FW_API int fw_get_ver_user(const char *path, char *buf, uint32_t size) {
    return fw::c_edge("fw_get_ver_user", -1, [&] {
        return fw::get_text(path, buf, size, fw::Field::user, {"fw_get_ver_user", 596, 604});
    });
}

extern "C" FW_API int fw_get_ver_proj(const char *path, char *buf, uint32_t size) {
    return fw::c_edge("fw_get_ver_proj", -1, [&] {
        return fw::get_text(path, buf, size, fw::Field::proj, {"fw_get_ver_proj", 619, 627});
    });
}

extern "C" FW_API int fw_get_ver_date(const char *path, char *buf, uint32_t size) {
    return fw::c_edge("fw_get_ver_date", -1, [&] {
        return fw::get_text(path, buf, size, fw::Field::date, {"fw_get_ver_date", 642, 650});
    });
}

extern "C" FW_API int fw_get_ver_full(const char *path, char *buf, uint32_t size) {
    return fw::c_edge("fw_get_ver_full", -1, [&] {
        return fw::get_text(path, buf, size, fw::Field::full, {"fw_get_ver_full", 570, 579});
    });
}
