// SPDX-License-Identifier: MIT
#include "tools/reproducible.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/unique_fd.h"

namespace fwtool {
namespace {

// lzop's header fields and flags (big-endian).
const unsigned char kLzopMagic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kFilterFlag = 0x800;        // a filter word follows the flags
constexpr uint32_t kHeaderCrc32Flag = 0x1000;  // the header checksum is a CRC-32, not Adler-32
// Files of this version on carry "version needed", the level and the
// high word of the time.
constexpr unsigned kVersionWithLevel = 0x0940;

uint32_t be(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void put_be32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

uint32_t adler32(const unsigned char *p, size_t n) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

}  // namespace

bool stored_time(uint32_t &time, std::string &error) {
    time = 0;
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return true;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(epoch, &end, 10);
    if (errno != 0 || *end != '\0' || epoch[0] == '-' || v > 0xFFFFFFFFull)
        return error = std::string("SOURCE_DATE_EPOCH \"") + epoch + "\" is not a number of seconds up to 4294967295",
               false;
    time = static_cast<uint32_t>(v);
    return true;
}

bool set_lzop_time(const std::string &path, uint32_t time, std::string &error) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return error = path + ": " + std::strerror(errno), false;
    // The longest header: the fixed fields, a filter and a name of 255 bytes.
    unsigned char h[9 + 2 + 2 + 2 + 1 + 1 + 4 + 4 + 4 + 4 + 4 + 1 + 255 + 4];
    const ssize_t got = ::pread(fd.get(), h, sizeof h, 0);
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    auto bad = [&]() { return error = path + ": lzop wrote no header this tool can read", false; };
    if (n < 9 + 6 || std::memcmp(h, kLzopMagic, sizeof kLzopMagic) != 0) return bad();
    const unsigned version = be(h + 9, 2);
    size_t at = 9 + 2 + 2 + (version >= kVersionWithLevel ? 2 : 0) + 1 + (version >= kVersionWithLevel ? 1 : 0);
    if (at + 4 > n) return bad();
    const uint32_t flags = be(h + at, 4);
    at += 4 + ((flags & kFilterFlag) ? 4 : 0) + 4;  // the flags, a filter, the mode
    const size_t time_at = at;
    at += 4 + (version >= kVersionWithLevel ? 4 : 0);
    if (at + 1 > n || at + 1 + h[at] + 4 > n) return bad();
    const size_t sum_at = at + 1 + h[at];
    put_be32(h + time_at, time);
    if (version >= kVersionWithLevel) put_be32(h + time_at + 4, 0);
    const uint32_t sum = (flags & kHeaderCrc32Flag) ? ~fw_crc32(0xFFFFFFFFu, h + 9, static_cast<int>(sum_at - 9))
                                                    : adler32(h + 9, sum_at - 9);
    put_be32(h + sum_at, sum);
    if (::pwrite(fd.get(), h, sum_at + 4, 0) != static_cast<ssize_t>(sum_at + 4))
        return error = path + ": " + std::strerror(errno), false;
    return true;
}

}  // namespace fwtool
