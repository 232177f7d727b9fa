// SPDX-License-Identifier: MIT
#include "sim/devices/device_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/unique_fd.h"
#include "package/image_content.h"
#include "sim/devices/device.h"

namespace fwsim {
namespace {

// Reads errno, so it has to run right after the failed call. It returns false so that a caller can
// report and leave in one statement.
bool fail(std::string &error, const std::string &what, const std::string &path) {
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// Xors in each byte, then multiplies, in the manner of FNV-1a. The unsigned cast keeps bytes above
// 127 from being sign-extended.
uint64_t name_seed(const std::string &name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// Each piece keeps its leading slash: "/sys/block" appends "/sys", then "/block". The root itself
// is not created and must exist.
bool make_dirs(const std::string &root, const std::string &device_path, std::string &error) {
    std::string p = root;
    size_t i = 0;
    while (i < device_path.size()) {
        size_t j = device_path.find('/', i + 1);
        if (j == std::string::npos) j = device_path.size();
        p += device_path.substr(i, j - i);
        // An existing directory is accepted, so paths with shared parents can be made one after
        // another.
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return fail(error, "cannot create", p);
        i = j;
    }
    return true;
}

// A size of 0 means no fixed size: the file ends where content ends. Content longer than a nonzero
// size makes the file grow past it.
bool write_sized(const std::string &path, uint64_t size, const std::string &content, std::string &error, mode_t mode) {
    fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return fail(error, "cannot create", path);
    if (size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return fail(error, "cannot size", path);
    size_t done = 0;
    while (done < content.size()) {
        // pwrite may take fewer bytes than asked, so the loop goes on from done.
        ssize_t n = ::pwrite(fd.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n <= 0) return fail(error, "cannot write", path);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text, std::string &error, mode_t mode) {
    if (!write_sized(path, 0, text, error, mode)) return false;
    // The umask trims the mode given to open, and a file already there keeps its old one; chmod
    // sets it exactly.
    if (::chmod(path.c_str(), mode) != 0) return fail(error, "cannot chmod", path);
    return true;
}

// The caller makes sure that b already holds at + 4 bytes.
void put_le32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void put_text(std::string &b, size_t at, const char *text) { std::memcpy(&b[at], text, std::strlen(text) + 1); }

}  // namespace fwsim

namespace fwsim {

std::string factory_kernel(size_t bytes, uint64_t seed) {
    constexpr size_t kHeader = fw::content::UImageHeader::kSize;
    std::string k = pseudo_random_bytes(bytes, seed);
    // Too short for a header: the result is pseudo-random bytes alone.
    if (bytes < kHeader) return k;
    auto put_be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) k[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    const uint32_t data = uint32_t(bytes - kHeader);
    // Clears the random bytes first, so header fields not set below are zero.
    std::fill(k.begin(), k.begin() + kHeader, '\0');
    put_be32(0, fw::content::UImageHeader::kMagic);
    put_be32(12, data);
    put_be32(16, 0x80008000);  // load address
    put_be32(20, 0x80008000);  // entry point
    // The all-ones start and the final complement of the CRC are supplied here.
    put_be32(24, ~fw_crc32(0xFFFFFFFFu, k.data() + kHeader, int(data)));
    k[28] = 5;  // Linux
    k[29] = 2;  // ARM
    k[30] = 2;  // a kernel
    put_text(k, 32, "factory kernel");
    // Comes last, because the header's CRC covers the fields set above.
    put_be32(4, fw::content::uimage_header_crc(reinterpret_cast<const uint8_t *>(k.data())));
    return k;
}

}  // namespace fwsim
