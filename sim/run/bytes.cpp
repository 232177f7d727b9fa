// SPDX-License-Identifier: MIT
#include "sim/run/bytes.h"

#include <algorithm>
#include <sys/stat.h>

#include "sim/report/inspect.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {
namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

Bytes Bytes::in_file(const std::string &path, uint64_t offset, uint64_t length) {
    Bytes b;
    b.file_ = true;
    b.path_ = path;
    b.offset_ = offset;
    struct stat st;
    const uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    b.length_ = offset >= size ? 0 : std::min(length, size - offset);
    return b;
}

std::string Bytes::read(uint64_t at, size_t n) const {
    if (at >= size()) return "";
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, size() - at));
    return file_ ? read_range(path_, offset_ + at, count) : memory_.substr(static_cast<size_t>(at), count);
}

std::string read_good_range(const Partition &p, uint64_t offset, size_t count) {
    if (p.bad_blocks.empty()) return read_range(p.dev_path, offset, count);
    std::string out;
    uint64_t logical = 0;  // where the good block b starts in the reader's view
    for (uint64_t b = 0; out.size() < count && (b + 1) * kNandEraseBlock <= p.size; ++b) {
        if (is_bad_block(p, b)) continue;
        const uint64_t start = logical;
        logical += kNandEraseBlock;
        if (offset + out.size() >= logical) continue;
        const uint64_t within = offset + out.size() - start;
        out += read_range(p.dev_path, b * kNandEraseBlock + within,
                          static_cast<size_t>(std::min<uint64_t>(kNandEraseBlock - within, count - out.size())));
    }
    return out;
}

bool holds_at(const Partition &p, uint64_t offset, const Bytes &b) {
    for (uint64_t at = 0; at < b.size(); at += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, b.size() - at));
        if (read_good_range(p, offset + at, n) != b.read(at, n)) return false;
    }
    return true;
}

}  // namespace fwsim
