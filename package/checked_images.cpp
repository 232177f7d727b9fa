// SPDX-License-Identifier: MIT
#include "package/checked_images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "os/unique_fd.h"
#include "package/crc32.h"
#include "package/package_format.h"

namespace fw {

bool ImageDigest::operator==(const ImageDigest &o) const {
    if (kind != o.kind || kind == DigestKind::none) return false;
    if (kind == DigestKind::crc32) return crc == o.crc;
    return std::memcmp(tag, o.tag, sizeof tag) == 0;
}

std::string ImageDigest::text() const {
    char out[32];
    if (kind == DigestKind::none) return "no digest";
    if (kind == DigestKind::crc32) {
        std::snprintf(out, sizeof out, "CRC-32 0x%08x", crc);
        return out;
    }
    return "Poly1305 tag";
}

ImageHasher::ImageHasher(DigestKind kind) : kind_(kind) {
    if (kind == DigestKind::poly1305) mac_ = make_image_mac();
}

void ImageHasher::update(const uint8_t *bytes, size_t size) {
    if (size == 0) return;
    if (kind_ == DigestKind::none) return;
    if (kind_ == DigestKind::crc32)
        crc_ = crc::active()(crc_, bytes, size);
    else if (mac_)
        mac_->update(bytes, size);
}

ImageDigest ImageHasher::final() {
    ImageDigest d;
    d.kind = kind_;
    d.crc = crc_;
    if (kind_ == DigestKind::poly1305 && mac_) mac_->final(d.tag);
    return d;
}

namespace {

struct Record {
    bool active = false;
    std::string file;
    std::vector<CheckedImage> images;
};

Record &record() {
    static Record r;
    return r;
}

}  // namespace

void begin_checked_package(const std::string &file) {
    Record &r = record();
    r.active = true;
    r.file = file;
    r.images.clear();
}

void add_checked_image(CheckedImage image) {
    if (record().active) record().images.push_back(std::move(image));
}

void forget_checked_package() {
    Record &r = record();
    r.active = false;
    r.file.clear();
    r.images.clear();
    r.images.shrink_to_fit();
}

CheckedLookup find_checked_image(const std::string &file, const fw_image_entry &entry, const CheckedImage **out) {
    const Record &r = record();
    if (!r.active || r.file != file) return CheckedLookup::no_record;
    for (const CheckedImage &i : r.images)
        if (i.offset == entry.offset && i.size == entry.size && i.crc32 == entry.crc32) {
            *out = &i;
            return CheckedLookup::found;
        }
    return CheckedLookup::not_among;
}

struct PackageWatch::State {
    DigestKind kind;
    int capture;
    uint64_t at = 0;  // bytes taken so far
    uint8_t head[pkg::kHeaderSize + FW_MAX_IMAGES * pkg::kEntrySize];
    size_t head_bytes = 0, head_want = pkg::kHeaderSize;
    bool directory = false, unusable = false, capture_failed = false;
    std::vector<CheckedImage> images;
    std::vector<ImageHasher> hashers;
    std::vector<uint64_t> seen;

    void read_directory() {
        pkg::RawHeader h;
        std::memcpy(&h, head, sizeof h);
        const uint32_t n = load_le32(h.num_image);
        if (n < 1 || n > FW_MAX_IMAGES) {
            unusable = true;
            return;
        }
        head_want = pkg::kHeaderSize + n * pkg::kEntrySize;
        if (head_bytes < head_want) return;
        for (uint32_t k = 0; k < n; ++k) {
            pkg::RawEntry raw;
            std::memcpy(&raw, head + pkg::kHeaderSize + k * pkg::kEntrySize, sizeof raw);
            const fw_image_entry e = pkg::decode(raw);
            CheckedImage i;
            i.offset = e.offset;
            i.size = e.size;
            i.crc32 = e.crc32;
            if (static_cast<int>(k) == capture) {
                try {
                    i.bytes.reserve(e.size);
                    i.captured = true;
                } catch (const std::bad_alloc &) {
                    capture_failed = true;
                }
            }
            images.push_back(std::move(i));
            hashers.emplace_back(kind);
            seen.push_back(0);
        }
        directory = true;
    }

    void take(const uint8_t *bytes, size_t size) {
        const uint64_t from = at;
        at += size;
        for (size_t used = 0; !directory && !unusable && used < size;) {
            const size_t n = std::min(head_want - head_bytes, size - used);
            std::memcpy(head + head_bytes, bytes + used, n);
            head_bytes += n;
            used += n;
            if (head_bytes == head_want) read_directory();
        }
        for (size_t k = 0; k < images.size(); ++k) {
            CheckedImage &i = images[k];
            const uint64_t start = std::max<uint64_t>(from, uint64_t(i.offset) + seen[k]);
            const uint64_t end = std::min<uint64_t>(from + size, uint64_t(i.offset) + i.size);
            // Only bytes that continue the image in order count.
            if (start >= end || start != uint64_t(i.offset) + seen[k]) continue;
            const uint8_t *p = bytes + (start - from);
            const size_t n = static_cast<size_t>(end - start);
            hashers[k].update(p, n);
            if (i.captured) i.bytes.insert(i.bytes.end(), p, p + n);
            seen[k] += n;
        }
    }
};

PackageWatch::PackageWatch(DigestKind kind, int capture) : s_(new State) {
    s_->kind = kind;
    s_->capture = capture;
}

PackageWatch::~PackageWatch() = default;

void PackageWatch::take(const uint8_t *bytes, size_t size) { s_->take(bytes, size); }

bool PackageWatch::hashes() const { return s_->kind != DigestKind::none; }

bool PackageWatch::record(const std::string &file) {
    forget_checked_package();
    if (!s_->directory || s_->capture_failed) return false;
    begin_checked_package(file);
    for (size_t k = 0; k < s_->images.size(); ++k) {
        CheckedImage &i = s_->images[k];
        if (s_->seen[k] != i.size || (s_->kind == DigestKind::none && !i.captured)) continue;
        i.digest = s_->hashers[k].final();
        add_checked_image(std::move(i));
    }
    return true;
}

bool capture_image(const std::string &file, const fw_image_entry &entry) {
    if (captured_image(file, entry) != nullptr) return true;
    // A checked read of this file that saw another image here (the
    // directory changed between the reads): its bytes are not read again.
    const CheckedImage *seen = nullptr;
    if (find_checked_image(file, entry, &seen) == CheckedLookup::not_among) {
        std::printf(
            "fw_get_info(%s): image at offset %u (%u bytes) is not the one the checked read of the package "
            "saw: the package changed while it was read \n",
            file.c_str(), entry.offset, entry.size);
        return false;
    }
    CheckedImage i;
    i.offset = entry.offset;
    i.size = entry.size;
    i.crc32 = entry.crc32;
    i.captured = true;
    try {
        i.bytes.resize(entry.size);
    } catch (const std::bad_alloc &) {
        std::printf("fw_get_info(%s): no memory to hold image at offset %u (%u bytes) \n", file.c_str(), entry.offset,
                    entry.size);
        return false;
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        std::printf("fw_get_info(%s): the package does not open to read image at offset %u \n", file.c_str(),
                    entry.offset);
        return false;
    }
    size_t got = 0;
    while (got < i.bytes.size()) {
        const ssize_t n = ::pread(fd.get(), i.bytes.data() + got, i.bytes.size() - got, off_t(entry.offset + got));
        if (n <= 0) break;  // cut short: judged so by the content check
        got += size_t(n);
    }
    i.bytes.resize(got);
    ImageHasher crc(DigestKind::crc32);
    crc.update(i.bytes.data(), i.bytes.size());
    i.digest = crc.final();
    begin_checked_package(file);
    add_checked_image(std::move(i));
    return true;
}

const std::vector<uint8_t> *captured_image(const std::string &file, const fw_image_entry &entry) {
    const CheckedImage *i = nullptr;
    if (find_checked_image(file, entry, &i) != CheckedLookup::found || !i->captured) return nullptr;
    return &i->bytes;
}

}  // namespace fw
