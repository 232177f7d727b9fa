// SPDX-License-Identifier: MIT
// Move-only owners of the module's resources: a descriptor, a stdio stream
// and a memory mapping, each released in its destructor.
#pragma once

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace fw {

// Gives a descriptor, a stdio stream and a mapping one owner each, with -1, nullptr and MAP_FAILED
// marking an empty owner. A move hands the resource over and empties the source, so the source's
// destructor finds nothing to release. Giving a full owner a new resource releases the old one
// first.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing; closing is then the caller's task.
    int release() { return std::exchange(fd_, -1); }
    // Closes now; the close's result (0 or -1).
    int reset(int fd = -1) {
        int r = 0;
        // The new fd must not be the one already held, which is closed here before fd is stored.
        if (fd_ >= 0) r = ::close(fd_);
        fd_ = fd;
        return r;
    }

private:
    int fd_ = -1;
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE *f) : f_(f) {}
    ~UniqueFile() { reset(); }
    UniqueFile(UniqueFile &&o) noexcept : f_(o.release()) {}
    UniqueFile &operator=(UniqueFile &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;

    FILE *get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    FILE *release() { return std::exchange(f_, nullptr); }
    int reset(FILE *f = nullptr) {
        int r = 0;
        // fclose writes out buffered data, so a late write error shows only in this result; the
        // destructor drops it.
        if (f_) r = std::fclose(f_);
        f_ = f;
        return r;
    }

private:
    FILE *f_ = nullptr;
};

class Mapping {
public:
    Mapping() = default;
    Mapping(void *base, size_t length) : base_(base), length_(length) {}
    ~Mapping() { reset(); }
    Mapping(Mapping &&o) noexcept : base_(std::exchange(o.base_, MAP_FAILED)), length_(std::exchange(o.length_, 0)) {}
    Mapping &operator=(Mapping &&o) noexcept {
        // On a self-move, reset() would unmap the region before it could be taken over.
        if (this != &o) {
            reset();
            base_ = std::exchange(o.base_, MAP_FAILED);
            length_ = std::exchange(o.length_, 0);
        }
        return *this;
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;

    void *base() const { return base_; }
    size_t length() const { return length_; }
    // Null counts as empty too, so Mapping(nullptr, n) is not unmapped.
    bool valid() const { return base_ != MAP_FAILED && base_ != nullptr; }
    void reset() {
        if (valid()) ::munmap(base_, length_);
        base_ = MAP_FAILED;
        length_ = 0;
    }

private:
    void *base_ = MAP_FAILED;
    size_t length_ = 0;
};

}  // namespace fw
