// SPDX-License-Identifier: MIT
// The full-screen error pictures shown before a failed recovery reboots.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/phys_mem.h"
#include "os/root.h"
#include "os/unique_fd.h"

extern "C" {
// Indexed by display type, the negated result of the recovery sequence;
// an empty entry has no picture.
FW_API const char *gui_file[6] = {
    "",                       // 0: success
    "",                       // 1: no path given
    fw::path::kGuiCardErr,    // 2: card not detected or not mountable
    fw::path::kGuiDamagedFw,  // 3: package header or directory unusable
    fw::path::kGuiNoFw,       // 4: package file absent
    fw::path::kGuiInitFail,   // 5: flash procedure failed
};
}

namespace fw {
namespace {

constexpr uint32_t kPictureWidth = 720;
constexpr uint32_t kPictureHeight = 480;
constexpr uint32_t kPictureLine = kPictureWidth * 4;
constexpr size_t kPictureBytes = size_t(kPictureLine) * kPictureHeight;
// The display scans out of this physical range; the picture fills its start.
constexpr uint64_t kPictureMemAddr = 0x96000000;
constexpr size_t kPictureMemLen = 0x500000;

// What the display driver is handed to show the picture memory. Words 4 and
// 5 carry this process's address of the mapping (32 bits on the device).
struct fb_image_req {
    uint32_t line_bytes;
    uint32_t one_a;
    uint32_t one_b;
    uint32_t zero_a;
    uint32_t mapped_a;
    uint32_t mapped_b;
    uint32_t zero_b;
    uint32_t width;
    uint32_t zero_c;
    uint32_t height;
};
static_assert(sizeof(fb_image_req) == 40, "the driver expects ten 32-bit words");

constexpr unsigned long kShowImageRequest = _IOW('t', 15, fb_image_req);
static_assert(kShowImageRequest == 0x4028740f);

int show_gui_image(unsigned int type) {
    std::printf("Display Type : %d\n", static_cast<int>(type));
    if (type > 5 || gui_file[type] == nullptr || gui_file[type][0] == '\0') return -1;

    fw::UniqueFd fb(::open(fw::rooted(fw::path::kFb0).c_str(), O_RDWR));
    if (!fb) {
        std::puts("/dev/fb open failed. ");
        return 0;
    }
    fw::UniqueFd mem(::open(fw::rooted(fw::path::kMem).c_str(), O_RDWR));
    if (!mem) {
        std::puts("/dev/mem open failed. ");
        return 0;
    }
    const std::string picture = fw::rooted(gui_file[type]);
    fw::UniqueFd image(::open(picture.c_str(), O_RDONLY));
    if (!image) {
        std::printf("%s open failed. \n", picture.c_str());
        return 0;
    }
    fw::Mapping screen(fw::map_mem(mem.get(), fw::kPictureMemAddr, fw::kPictureMemLen), fw::kPictureMemLen);
    if (!screen.valid()) {
        std::puts("mmap failed. ");
        return 0;
    }
    // One read straight into the picture memory; a short picture leaves the
    // rest as it was.
    if (::read(image.get(), screen.base(), fw::kPictureBytes) < 0) {
        std::puts("read failed. ");
        return 0;
    }
    const uint32_t mapped = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(screen.base()));
    fw::fb_image_req req = {fw::kPictureLine, 1, 1, 0, mapped, mapped, 0, fw::kPictureWidth, 0, fw::kPictureHeight};
    fw::os().display_request(fb.get(), fw::kShowImageRequest, &req);
    return 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_show_gui_image(unsigned int type) {
    return fw::c_edge("fw_show_gui_image", -1, [&] { return fw::show_gui_image(type); });
}
