// SPDX-License-Identifier: MIT
#include "sim/run/content_judge.h"

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>

#include "os/byte_order.h"
#include "os/shell.h"
#include "package/image_content.h"
#include "sim/devices/device.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {
namespace {

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += (out.empty() ? "" : "; ") + l;
    return out;
}

std::string finish(fw::content::Checker &c, const std::string &bytes) {
    c.take(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return joined(c.finish());
}

bool erased(const std::string &bytes, size_t from = 0) {
    return bytes.find_first_not_of('\xFF', from) == std::string::npos;
}

// The simulated NAND's UBI: 2048-byte pages without sub-pages, so the VID
// header in page 1 and the data from page 2, as the simulated ubiformat
// writes them and ubinize makes them for this NAND.
const fw::content::UbiGeometry kGeometry =
    fw::content::ubi_geometry(uint32_t(kNandEraseBlock), uint32_t(kNandPageSize), uint32_t(kNandPageSize), 0);

// A partition's UBI geometry: the simulated NAND's, or with the sub-pages
// its NAND has.
fw::content::UbiGeometry geometry_of(const Partition &p) {
    if (p.subpage == 0) return kGeometry;
    return fw::content::ubi_geometry(uint32_t(kNandEraseBlock), uint32_t(kNandPageSize), p.subpage, 0);
}

bool maps_first_leb(const std::string &block, const fw::content::UbiGeometry &geometry) {
    const std::string vid = block.substr(geometry.vid_offset, 16);
    if (vid.size() < 16 || vid.compare(0, 4, "UBI!") != 0) return false;
    const auto *v = reinterpret_cast<const uint8_t *>(vid.data());
    return fw::load_be32(v + 8) != 0x7FFFEFFF && fw::load_be32(v + 12) == 0;
}

}  // namespace

bool is_uimage(const std::string &b) { return b.size() >= 4 && b.compare(0, 4, "\x27\x05\x19\x56", 4) == 0; }

std::string kernel_fault(const std::string &bytes, uint64_t recorded) {
    return kernel_fault(bytes.size(), recorded, [&](uint64_t at, size_t n) { return bytes.substr(size_t(at), n); });
}

std::string kernel_fault(uint64_t length, uint64_t recorded,
                         const std::function<std::string(uint64_t at, size_t count)> &read) {
    auto checker = fw::content::uimage_checker(recorded);
    // The verdict without the CRC values and magic numbers the checker
    // quotes: they follow the image's bytes, and a sweep's text must say the
    // same for every package of the same shape.
    constexpr size_t kChunk = 1 << 20;
    for (uint64_t at = 0; at < length;) {
        const std::string chunk = read(at, size_t(std::min<uint64_t>(kChunk, length - at)));
        if (chunk.empty()) break;
        checker->take(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
        at += chunk.size();
    }
    std::vector<std::string> kept;
    for (const fw::content::Fault &f : checker->judge()) {
        switch (f.kind) {
        case fw::content::FaultKind::kernel_magic: kept.push_back("is not a kernel image"); break;
        case fw::content::FaultKind::kernel_header_crc: kept.push_back("kernel header CRC wrong"); break;
        case fw::content::FaultKind::kernel_data_crc: kept.push_back("kernel data CRC wrong"); break;
        default: kept.push_back(f.text);
        }
    }
    return joined(kept);
}

std::string ext4_fault(const Partition &p) {
    auto checker = fw::content::ext4_checker(p.size);
    return finish(*checker, read_range(p.dev_path, 0, 2048));
}

std::string ubi_fault(const Partition &p) {
    const fw::content::UbiGeometry geometry = geometry_of(p);
    auto checker = fw::content::ubi_checker(geometry);
    bool first_leb = false;
    for (uint64_t block = 0; (block + 1) * kNandEraseBlock <= p.size; ++block) {
        if (is_bad_block(p, block)) continue;
        const std::string bytes = read_range(p.dev_path, block * kNandEraseBlock, kNandEraseBlock);
        // A block without data is free to UBI: erased, only an erase-counter
        // header, or what a power cut left of a format, which UBI erases.
        if (erased(bytes, geometry.data_offset)) continue;
        first_leb |= maps_first_leb(bytes, geometry);
        checker->take(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    // An empty volume mounts: UBIFS formats it on first mount. The checker
    // also calls nothing at all "empty"; no data at all is an empty UBI.
    std::vector<std::string> kept;
    for (const fw::content::Fault &f : checker->judge()) {
        const bool no_data_yet =
            f.kind == fw::content::FaultKind::ubi_no_ubifs || f.kind == fw::content::FaultKind::ubi_empty;
        if (first_leb || !no_data_yet) kept.push_back(f.text);
    }
    return joined(kept);
}

bool image_as_written(const Device &dev, const std::string &stored, const std::string &word, std::string &out,
                      std::string &error) {
    const char *tool = word == "GZIP" ? "gzip" : word == "LZO" ? "lzop" : nullptr;
    if (tool == nullptr) return out = stored, true;
    const std::string in = dev.path("/sim/boot-model-image");
    if (!write_text(in, stored, error)) return false;
    const std::string cmd = std::string(tool) + " -d -c " + fw::shell_quote(in.c_str()) + " 2>/dev/null";
    out.clear();
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return error = "cannot run " + cmd, false;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    std::remove(in.c_str());
    if (status != 0) return error = std::string("the image does not decompress (") + tool + " -d -c)", false;
    return true;
}

}  // namespace fwsim
