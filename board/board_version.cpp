// SPDX-License-Identifier: MIT
// Board identity checks: the boot loader version of a package against the
// device's, and the hardware board version register against the board
// version of the firmware's snapshot image.
#include "board/board_version.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/phys_mem.h"
#include "os/root.h"
#include "os/unique_fd.h"

namespace fw {
namespace {

constexpr const char *kBootloaderImage = "bootloader.bin";
// The boot loader's version is the fifth line of "/etc/version.info".
constexpr int kBootloaderVersionLine = 5;

// The last version line read; kept until the next comparison.
char version_line[50];

// Mapped on the first successful read and kept for the process.
Mapping board_register;

const char *const kBoardNames[] = {
    "VER_TB1", "VER_TB2", "VER_DV1", "VER_DV2", "VER_PV1", "VER_PV2", "VER_PV4", "VER_PR1",
};

// The board version of "/etc/bd.conf": its first character as a decimal
// digit; any other character, or none, counts as 0.
int32_t file_board_version(FILE *file) {
    int c = std::fgetc(file);
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}

}  // namespace

void reset_board_register() { board_register.reset(); }

namespace {

int compare_bootloader_version(const char *img_name, const char *version) {
    char *const line = fw::version_line;
    std::memset(line, 0, sizeof fw::version_line);
    if (img_name == nullptr || version == nullptr || std::strcmp(img_name, fw::kBootloaderImage) != 0) return 1;
    const std::string info = fw::rooted(fw::path::kVersionInfo);
    if (::access(info.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "Version information file does NOT exist!\n");
        return 1;
    }
    fw::UniqueFile file(std::fopen(info.c_str(), "r"));
    if (!file) {
        std::fprintf(stderr, "can't open version-info file.\n");
        return 1;
    }
    // A read past the end leaves the freshly cleared buffer empty: a
    // file of fewer lines gives an empty version.
    for (int i = 0; i < fw::kBootloaderVersionLine; ++i) {
        std::memset(line, 0, sizeof fw::version_line);
        if (std::fgets(line, sizeof fw::version_line, file.get()) == nullptr) line[0] = '\0';
    }
    const size_t len = std::strlen(line);
    if (len > 0) line[len - 1] = '\0';  // the newline, or the last character of an unended line
    std::fprintf(stderr, "BODY : %s, F/W : %s\n", line, version);
    file.reset();
    return std::strncmp(line, version, std::strlen(version));
}

int32_t body_board_version() {
    if (!fw::board_register.valid()) {
        fw::UniqueFd fd(::open(fw::rooted(fw::path::kMem).c_str(), O_RDWR));
        if (!fd) return -1;
        void *base = fw::map_mem(fd.get(), fw::kBoardRegAddr, fw::kBoardRegLen);
        if (base == MAP_FAILED) return -1;
        fw::board_register = fw::Mapping(base, fw::kBoardRegLen);
    }
    // One 32-bit read of the register, anew on every call.
    return static_cast<int32_t>(*static_cast<volatile uint32_t *>(fw::board_register.base()));
}

int compare_board_version() {
    fw::UniqueFile file(std::fopen(fw::rooted(fw::path::kBdConf).c_str(), "r"));
    if (!file) return 1;
    const int32_t snapshot = fw::file_board_version(file.get());
    const int32_t body = read_body_board_version();
    std::fprintf(stderr, "Body Boardversion : %s(%d)\n", board_version_name(body), static_cast<int>(body));
    std::fprintf(stderr, "F/W Snapshot Img. Boardversion: %s(%d)\n", board_version_name(snapshot),
                 static_cast<int>(snapshot));
    file.reset();
    return body != snapshot ? 1 : 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int check_bootloader_version(const char *img_name, const char *version) {
    return fw::c_edge("check_bootloader_version", 1, [&] { return fw::compare_bootloader_version(img_name, version); });
}

extern "C" FW_API int32_t read_body_board_version(void) {
    return fw::c_edge("read_body_board_version", -1, [&] { return fw::body_board_version(); });
}

extern "C" FW_API const char *board_version_name(int32_t number) {
    return fw::c_edge("board_version_name", "VER_UNKNOWN", [&] {
        const uint32_t index = static_cast<uint32_t>(number);
        return index < sizeof fw::kBoardNames / sizeof fw::kBoardNames[0] ? fw::kBoardNames[index] : "VER_UNKNOWN";
    });
}

extern "C" FW_API int check_board_version(void) {
    return fw::c_edge("check_board_version", 1, [&] { return fw::compare_board_version(); });
}
