// SPDX-License-Identifier: MIT
// The package header and directory readers and the version getters over
// arbitrary package bytes, on the card (a bare name) and by path.
#include <cstring>
#include <sys/stat.h>

#include "fuzz/harness.h"
#include "fwupgrade.h"

namespace fwfuzz {
namespace {

using Getter = int (*)(const char *, char *, uint32_t);

// Fills the buffer with 'x' before each call, so a write beyond the room the getter was told of
// shows as a changed byte. The rooms must not exceed the buffer's 64 bytes.
std::string check_getter(const char *name, Getter get, const char *path, size_t size) {
    for (uint32_t room : {0u, 1u, 8u, 16u, 40u, 64u}) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        const int r = get(path, buf, room);
        // Success needs a 64-byte header in the file and a NUL within the room. With room 0
        // strnlen gives 0, which is not below the room, so a success there is always reported.
        if (r == 0 && (size < 64 || strnlen(buf, room) >= room))
            return std::string(name) + " succeeded without a whole header or a NUL inside its room";
        if (r != 0 && r != -1) return std::string(name) + " result " + std::to_string(r);
        for (size_t i = room; i < sizeof buf; ++i)
            if (buf[i] != 'x') return std::string(name) + " wrote past its room";
    }
    if (get(path, nullptr, 64) != -1) return std::string(name) + " took a null buffer";
    return "";
}

}  // namespace

// Asks for the same file by full path and by bare name and applies the same checks to both, then
// runs the version getters on the full path only.
std::string package_info(const std::string &root, const uint8_t *data, size_t size) {
    ::mkdir((root + "/mnt/mmc").c_str(), 0755);
    const std::string file = root + "/mnt/mmc/pkg.bin";
    if (!put_file(file, data, size)) return "cannot write " + file;

    for (const char *path : {file.c_str(), "pkg.bin"}) {
        fw_meta_header h;
        fw_image_entry images[FW_MAX_IMAGES];
        uint32_t n = 0;
        int r = fw_get_info(path, &h, images, &n);
        if (r == 0 && size < 64) return "fw_get_info succeeded without a whole header";
        if (r == 0 && n > FW_MAX_IMAGES) return "fw_get_info took " + std::to_string(n) + " images";
        // Each directory entry takes 24 bytes after the 64-byte header, so a success with two
        // images needs a file of at least 112 bytes.
        if (r == 0 && size < 64 + 24 * size_t(n)) return "fw_get_info succeeded without the whole directory";
        if (r != 0 && r != -1) return "fw_get_info result " + std::to_string(r);
        // Without a directory buffer the count alone is read.
        r = fw_get_info(path, nullptr, nullptr, &n);
        // Must succeed exactly when the file holds 64 bytes or more, whatever those bytes are: a
        // bad magic or an absurd image count is no reason to fail here. The header read below is
        // held to the same rule.
        if ((r == 0) != (size >= 64)) return "fw_get_info without a directory judged the directory";
        r = fw_get_meta_header(path, &h);
        if ((r == 0) != (size >= 64)) return "fw_get_meta_header result " + std::to_string(r);
    }
    const struct {
        const char *name;
        Getter get;
    } getters[] = {{"fw_get_ver_user", fw_get_ver_user},
                   {"fw_get_ver_proj", fw_get_ver_proj},
                   {"fw_get_ver_date", fw_get_ver_date},
                   {"fw_get_ver_full", fw_get_ver_full}};
    for (const auto &g : getters) {
        std::string v = check_getter(g.name, g.get, file.c_str(), size);
        if (!v.empty()) return v;
    }
    return "";
}

}  // namespace fwfuzz
