// SPDX-License-Identifier: MIT
// Physical words through "/dev/mem": the page arithmetic of map_phys and
// the wait pin readings.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "os/phys_mem.h"
#include "os/unique_fd.h"
#include "recovery_device.h"

namespace fwtest {
namespace {

TEST(MapPhys, MapsWholePagesAroundTheRange) {
    EXPECT_EQ(fw::phys_map_length(0x1234, 4), 4096u);
    EXPECT_EQ(fw::phys_map_length(0x2000, 4096), 8192u);  // ends on a boundary: the next page too
    EXPECT_EQ(fw::phys_map_length(0x2000, 4095), 4096u);
    EXPECT_EQ(fw::phys_map_length(0x10401000, 0x460), 4096u);
    EXPECT_EQ(fw::phys_map_length(0xFFFFF000, 4096), 8192u);  // no 32-bit wrap-around

    const std::string dir = make_temp_dir("mem");
    const std::string file = dir + "/mem";
    const std::string content = noise(4 * 4096, 3);
    write_file(file, content);
    fw::UniqueFd fd(::open(file.c_str(), O_RDWR));
    ASSERT_TRUE(fd.valid());

    // Mid-page address: one page from the page's start, pointer at the offset.
    void *ptr = nullptr, *base = nullptr;
    ASSERT_EQ(map_phys(fd.get(), 0x1234, 4, &ptr, &base), 0);
    fw::Mapping one(base, 4096);
    EXPECT_EQ(static_cast<char *>(ptr) - static_cast<char *>(base), 0x234);
    EXPECT_EQ(std::string(static_cast<char *>(ptr), 4), content.substr(0x1234, 4));
    EXPECT_EQ(std::string(static_cast<char *>(base), 4096), content.substr(0x1000, 4096));

    // Page-aligned start with length 4096: two pages, both readable.
    ASSERT_EQ(map_phys(fd.get(), 0x2000, 4096, &ptr, &base), 0);
    fw::Mapping two(base, 8192);
    EXPECT_EQ(ptr, base);
    EXPECT_EQ(std::string(static_cast<char *>(base), 8192), content.substr(0x2000, 8192));

    // Failure: the base gets the mapping call's raw result, the pointer stays.
    void *untouched = &ptr;
    void *failed_base = nullptr;
    EXPECT_EQ(map_phys(-1, 0x1000, 4, &untouched, &failed_base), -1);
    EXPECT_EQ(failed_base, MAP_FAILED);
    EXPECT_EQ(untouched, static_cast<void *>(&ptr));
    remove_tree(dir);
}

struct PinCase {
    uint32_t word;
    int pin;
};

TEST(WaitPin, ReadsBitFourOfTheRegister) {
    DeviceRoot root;
    make_mem(root, 0x10500000);
    for (PinCase c : {PinCase{0x00000010, 1}, PinCase{0xFFFFFFEF, 0}, PinCase{0x00000000, 0}, PinCase{0xFFFFFFFF, 1}}) {
        SCOPED_TRACE(c.word);
        set_pin(root, c.word);
        EXPECT_EQ(read_phys_word(kPinAddr), c.word);
        TappedOs os(root.os);
        EXPECT_EQ(read_wait_pin(), c.pin);
        EXPECT_EQ(os.finish(), std::vector<std::string>{});
    }
}

TEST(WaitPin, UnreadableMemory) {
    DeviceRoot root;
    {
        // No "/dev/mem": the pin reads clear so a waiting caller goes on.
        TappedOs os(root.os);
        EXPECT_EQ(read_wait_pin(), 0);
        EXPECT_EQ(read_phys_word(kPinAddr), 0u);
        EXPECT_EQ(os.finish(), std::vector<std::string>{"out(/dev/mem open error!\n)"});
    }
    // A memory device that opens but cannot be mapped: -1, no newline.
    ASSERT_EQ(::mkfifo(root.path("/dev/mem").c_str(), 0600), 0);
    {
        TappedOs os(root.os);
        EXPECT_EQ(read_wait_pin(), -1);
        EXPECT_EQ(read_phys_word(kPinAddr), 0u);
        EXPECT_EQ(os.finish(), std::vector<std::string>{"out(Address 0x10401000 is not available.)"});
    }
    // A memory file under the root that stops short of the register is
    // refused instead of faulting.
    ::unlink(root.path("/dev/mem").c_str());
    make_mem(root, 0x10000000);
    {
        TappedOs os(root.os);
        EXPECT_EQ(read_wait_pin(), -1);
        os.finish();
    }
    make_mem(root, 0x10402000);  // reaches the pin word and the window
    set_pin(root, 0x10);
    EXPECT_EQ(read_phys_word(kPinAddr), 0x10u);
}

// A word whose bytes lie on both sides of a page end is mapped whole: the
// memory file ends right behind it, so a word read from one page alone
// would fault there or read other bytes.
TEST(PhysWord, WordAcrossAPageEndIsMappedWhole) {
    DeviceRoot root;
    make_mem(root, 0x3000);
    poke(root, 0x1FFE, std::string("\x11\x22\x33\x44", 4));
    EXPECT_EQ(read_phys_word(0x1FFE), 0x44332211u);
    // Too short for the word's second page: refused, read as 0.
    make_mem(root, 0x2000);
    EXPECT_EQ(read_phys_word(0x1FFE), 0u);
}

}  // namespace
}  // namespace fwtest
