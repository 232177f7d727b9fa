// SPDX-License-Identifier: MIT
// Single words of the physical address space through "/dev/mem", and the
// wait pin that holds the recovery back while it reads 1.
#include "os/phys_mem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"

namespace fw {

void *map_mem(int fd, uint64_t offset, size_t length) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < offset + length) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
}

namespace {

int map_phys_range(int fd, uint32_t addr, uint32_t len, void **ptr, void **base) {
    const uint32_t page = addr & fw::kPageMask;
    void *mapped = fw::map_mem(fd, page, fw::phys_map_length(addr, len));
    if (base) *base = mapped;
    if (mapped == MAP_FAILED || mapped == nullptr) return -1;
    if (ptr) *ptr = static_cast<char *>(mapped) + (addr - page);
    return 0;
}

uint32_t phys_word(uint32_t addr) {
    fw::UniqueFd fd(::open(fw::rooted(fw::path::kMem).c_str(), O_RDWR));
    if (!fd) return 0;
    void *ptr = nullptr;
    void *base = nullptr;
    // All four bytes of the word are mapped, whichever page they lie in.
    constexpr uint32_t kWordBytes = 4;
    if (map_phys(fd.get(), addr, kWordBytes, &ptr, &base) < 0) return 0;
    fw::Mapping mapping(base, fw::phys_map_length(addr, kWordBytes));
    // A register is one aligned 32-bit load: it is read exactly once.
    if (reinterpret_cast<uintptr_t>(ptr) % alignof(uint32_t) == 0) return *static_cast<volatile uint32_t *>(ptr);
    // A misaligned word is no register: as one load it is undefined and
    // faults on device memory. Its bytes are read one by one instead and
    // put together in the host's order, as the load would have.
    const volatile uint8_t *bytes = static_cast<const volatile uint8_t *>(ptr);
    uint8_t copy[kWordBytes];
    for (uint32_t i = 0; i < kWordBytes; ++i) copy[i] = bytes[i];
    uint32_t word;
    std::memcpy(&word, copy, sizeof word);
    return word;
}

int wait_pin() {
    fw::UniqueFd fd(::open(fw::rooted(fw::path::kMem).c_str(), O_RDWR));
    if (!fd) {
        std::puts("/dev/mem open error!");
        return 0;
    }
    void *ptr = nullptr;
    void *base = nullptr;
    if (map_phys(fd.get(), fw::kCheckWindowAddr, fw::kCheckWindowLen, &ptr, &base) < 0) {
        std::printf("Address 0x%08X is not available.", fw::kCheckWindowAddr);
        return -1;
    }
    fw::Mapping window(base, fw::phys_map_length(fw::kCheckWindowAddr, fw::kCheckWindowLen));
    uint32_t word = read_phys_word(fw::kWaitPinAddr);
    window.reset();
    fd.reset();
    return (word & fw::kWaitPinBit) ? 1 : 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int map_phys(int fd, uint32_t addr, uint32_t len, void **ptr, void **base) {
    return fw::c_edge("map_phys", -1, [&] { return fw::map_phys_range(fd, addr, len, ptr, base); });
}

extern "C" FW_API uint32_t read_phys_word(uint32_t addr) {
    return fw::c_edge("read_phys_word", 0, [&] { return fw::phys_word(addr); });
}

extern "C" FW_API int read_wait_pin(void) {
    return fw::c_edge("read_wait_pin", -1, [&] { return fw::wait_pin(); });
}
