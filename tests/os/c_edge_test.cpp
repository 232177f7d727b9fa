// SPDX-License-Identifier: MIT
// The guard at the C edge: whatever a body throws becomes the function's
// failure value and one line on stderr; an exported function that runs out
// of memory returns its failure value instead of ending the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "support/device_root.h"

namespace {

// While armed, every allocation through operator new fails as it does on a
// device out of memory. Armed only around the call under test: gtest and
// the test's own strings allocate too.
std::atomic<bool> allocations_fail{false};

void *allocate(std::size_t size) {
    if (allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

using fwtest::DeviceRoot;

// Disarms on the way out, also when the call throws.
struct AllocationsFailing {
    AllocationsFailing() { allocations_fail = true; }
    ~AllocationsFailing() { allocations_fail = false; }
};

template <class F>
int with_allocations_failing(F call) {
    AllocationsFailing failing;
    return call();
}

struct ThrowCase {
    const char *what;
    std::function<int()> body;
    const char *message;
};

TEST(CEdge, EachKindOfExceptionBecomesTheFailureValueAndOneLine) {
    const ThrowCase cases[] = {
        {"out of memory", [] { return with_allocations_failing([] { return int(std::string(64, 'x').size()); }); },
         "fw_example(): failed: out of memory \n"},
        {"standard exception", []() -> int { throw std::length_error("basic_string::_M_create"); },
         "fw_example(): failed: basic_string::_M_create \n"},
        {"anything else", []() -> int { throw 7; }, "fw_example(): failed: unknown exception \n"},
    };
    for (const ThrowCase &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw::c_edge("fw_example", -9, c.body), -9);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST(CEdge, ABodyThatReturnsPassesItsValueThroughSilently) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw::c_edge("fw_example", -1, [] { return 5; }), 5);
    EXPECT_STREQ(fw::c_edge("fw_example", "failed", [] { return "value"; }), "value");
    bool ran = false;
    fw::c_edge("fw_example", [&] { ran = true; });
    EXPECT_TRUE(ran);
    fw::c_edge("fw_example", [] { throw std::runtime_error("void body"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fw_example(): failed: void body \n");
}

struct OutOfMemoryCase {
    const char *function;
    std::function<int()> call;
    int failure;
    const char *message;
};

// The device root is longer than a short string's inline room, so every
// fixed path the module composes needs memory.
TEST(CEdge, ExportedFunctionsOutOfMemoryReturnTheirFailureValue) {
    DeviceRoot root;
    ASSERT_GT(root.dir().size(), 16u);
    root.write("/etc/parttab", "uImage " + root.path("/dev/mmcblk0p2") + " 0 uImage 0 None raw\n");
    root.write("/dev/mmcblk0p2", std::string(4096, '\0'));
    root.write("/mnt/mmc/pkg.bin", std::string(4096, 'p'));
    const std::string package = root.path("/mnt/mmc/pkg.bin");
    std::string dev = root.path("/dev/mmcblk0p2");
    char name[] = "uImage";
    char img_name[] = "uImage";
    part_info part{};
    part.name = name;
    part.dev_path = &dev[0];
    part.img_name = img_name;
    part.fs_type = FS_TYPE_RAW;
    fw_image_entry image{};
    image.size = 1024;
    image.offset = 112;
    part_info parts[4];
    uint32_t count = 4;
    fw_meta_header header;

    const OutOfMemoryCase cases[] = {
        {"fw_get_part_info", [&] { return fw_get_part_info(parts, &count); }, -1,
         "fw_get_part_info(): failed: out of memory \n"},
        // The back-end's own guard answers first; the dispatcher passes its -1 on.
        {"fw_mkfs_part", [&] { return fw_mkfs_part(&part, &image, package.c_str()); }, -1,
         "fw_mkfs_raw(): failed: out of memory \n"},
        // The message is echoed before the log file's path is composed.
        {"print_log", [] { return print_log("step %d\n", 3); }, -1, "step 3\nprint_log(): failed: out of memory \n"},
        {"fw_get_meta_header", [&] { return fw_get_meta_header(package.c_str(), &header); }, -1,
         "fw_get_meta_header(): failed: out of memory \n"},
        {"fw_set_root", [&] { return fw_set_root(root.dir().c_str()); }, -1, "fw_set_root(): failed: out of memory \n"},
    };
    for (const OutOfMemoryCase &c : cases) {
        SCOPED_TRACE(c.function);
        testing::internal::CaptureStderr();
        EXPECT_EQ(with_allocations_failing(c.call), c.failure);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // Nothing reached the shell, and the module works again once memory is back.
    EXPECT_EQ(root.os.commands(), std::vector<std::string>{});
    count = 4;
    ASSERT_EQ(fw_get_part_info(parts, &count), 0);
    EXPECT_EQ(count, 1u);
    free_part_info(parts, count);
}

}  // namespace
