// SPDX-License-Identifier: MIT
// What the content preflight costs on one image of a package: the image is
// judged against a partition file of the given size under a scratch device
// root (an MTD partition for ubifs, with 128 KiB erase blocks and 2048-byte
// pages), REPS times; printed are the faults found, the bytes of the
// package read and the best and median wall time of one run.
//
//   bench_preflight PACKAGE INDEX ubifs|ext4|raw NONE|GZIP|LZO PARTITION_BYTES [REPS]
//
// The decompressor and the device's pv must be on PATH (dialect/ first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "os/unique_fd.h"
#include "upgrade/preflight.h"

namespace {

bool put(const std::string &path, const std::string &text) {
    fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PACKAGE INDEX ubifs|ext4|raw NONE|GZIP|LZO PARTITION_BYTES [REPS]\n", argv[0]);
        return 2;
    }
    const std::string package = argv[1];
    const int index = std::atoi(argv[2]);
    const std::string kind = argv[3], compress = argv[4];
    const unsigned long long part_bytes = std::strtoull(argv[5], nullptr, 10);
    const int reps = argc > 6 ? std::max(1, std::atoi(argv[6])) : 5;

    fw_meta_header header;
    fw_image_entry dir[FW_MAX_IMAGES] = {};
    uint32_t count = FW_MAX_IMAGES;
    if (fw_get_info(package.c_str(), &header, dir, &count) < 0 || index < 0 || uint32_t(index) >= count) {
        std::fprintf(stderr, "%s: no image %d\n", package.c_str(), index);
        return 1;
    }
    char tmpl[] = "/tmp/fw-bench-preflight-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = tmpl;
    for (const char *d : {"/dev", "/tmp", "/sys", "/sys/class", "/sys/class/mtd", "/sys/class/mtd/mtd3"})
        ::mkdir((root + d).c_str(), 0755);
    const std::string dev = root + (kind == "ubifs" ? "/dev/mtd3" : "/dev/part");
    {
        fw::UniqueFd fd(::open(dev.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(part_bytes)) != 0) return 1;
    }
    put(root + "/sys/class/mtd/mtd3/erasesize", "131072\n");
    put(root + "/sys/class/mtd/mtd3/writesize", "2048\n");
    put(root + "/sys/class/mtd/mtd3/subpagesize", "2048\n");
    put(root + "/sys/class/mtd/mtd3/size", std::to_string(part_bytes) + "\n");
    fw_set_root(root.c_str());

    part_info part{};
    part.name = const_cast<char *>("image");
    part.dev_path = const_cast<char *>(dev.c_str());
    part.compress_type = compress == "GZIP" ? COMPRESS_GZIP : compress == "LZO" ? COMPRESS_LZO : COMPRESS_NONE;
    part.fs_type = kind == "ubifs" ? FS_TYPE_UBIFS : kind == "ext4" ? FS_TYPE_EXT4 : FS_TYPE_RAW;
    fw::upgrade::PlannedWrite w;
    w.part = &part;
    w.image = &dir[index];
    w.index = index;

    std::vector<double> times;
    fw::upgrade::PreflightResult last;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        last = fw::upgrade::preflight({w}, package.c_str());
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    fw_set_root(nullptr);
    std::string rm = "rm -rf '" + root + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
    std::sort(times.begin(), times.end());
    for (const std::string &f : last.faults) std::printf("fault: %s\n", f.c_str());
    std::printf("image %d: %u bytes; bytes read %llu; best %.6f s, median %.6f s over %d runs\n", index,
                dir[index].size, static_cast<unsigned long long>(last.package_bytes_read), times.front(),
                times[times.size() / 2], reps);
    return last.faults.empty() ? 0 : 3;
}
