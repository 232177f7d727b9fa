// SPDX-License-Identifier: MIT
// Physical memory through "/dev/mem": page arithmetic shared by the
// board register, the picture memory and the wait pin mappings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw {

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPageMask = ~(kPageSize - 1);

// The wait pin: bit 4 of the word at 0x1000E3FC.
inline constexpr uint32_t kWaitPinAddr = 0x1000E3FC;
inline constexpr uint32_t kWaitPinBit = 0x10;
// Mapped around every pin reading to prove the register area is there.
inline constexpr uint32_t kCheckWindowAddr = 0x10401000;
inline constexpr uint32_t kCheckWindowLen = 0x460;

// The length map_phys maps for [addr, addr + len): from addr's page to the
// page holding addr + len, inclusive, so a range ending on a page boundary
// still gets the page that follows. Computed without 32-bit wrap-around.
inline size_t phys_map_length(uint32_t addr, uint32_t len) {
    uint64_t base = addr & kPageMask;
    uint64_t end_page = (uint64_t(addr) + len) & ~uint64_t(kPageSize - 1);
    return static_cast<size_t>(end_page - base + kPageSize);
}

// mmap of /dev/mem, readable, writable and shared, at a physical offset.
// When the device root holds /dev/mem as a regular file that does not
// reach the end of the range, the mapping is refused (MAP_FAILED, errno
// ENXIO) instead of faulting on first access.
void *map_mem(int fd, uint64_t offset, size_t length);

}  // namespace fw
