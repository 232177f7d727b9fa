// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "fwupgrade.h"
#include "support/device_root.h"

namespace {

using fwtest::DeviceRoot;

// Looks up image names in /etc/imagetab and display sizes in /etc/fw_gui.info, each read from a
// device root that the test fills first. A root made anew for each case keeps one case's file from
// reaching the next. The results start from values such as 99 or -1, so a call that leaves them
// alone can be told from one that writes them.
struct IndexCase {
    const char *table;
    const char *name;
    int expected;
};

// Comment and blank lines take no position, so rom.bin after one of each has index 1. Only the
// first word of a line is the name, case matters, and the first of two equal names wins.
TEST(ImageTableTest, NameGivesItsPositionAmongTheImageLines) {
    const IndexCase cases[] = {
        {"a.bin\nb.bin\nrom.bin\n", "rom.bin", 2},
        {"a.bin\nb.bin\nrom.bin\n", "a.bin", 0},
        {"a.bin\nb.bin\nrom.bin\n", "ROM.BIN", -1},
        {"a.bin\n# comment\n\nrom.bin ignored-field more\n", "rom.bin", 1},
        {"rom.bin\nrom.bin\n", "rom.bin", 0},
        {"", "rom.bin", -1},
        // Only the first 15 image lines are read.
        {"0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\nrom.bin\n", "rom.bin", -1},
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.table);
        DeviceRoot root;
        root.write("/etc/imagetab", c.table);
        int32_t index = 99;
        // A name that is not in the table is no error: the call returns 0 and writes -1 as the
        // index.
        EXPECT_EQ(fw_get_image_num(c.name, &index), 0);
        EXPECT_EQ(index, c.expected);
    }
}

TEST(ImageTableTest, MissingTableLeavesTheIndexAndReportsBoth) {
    DeviceRoot root;
    int32_t index = 99;
    testing::internal::CaptureStderr();
    // Unlike an unknown name, an unreadable table returns -1 and writes no index. The reader and
    // its caller each add a message, in that order.
    EXPECT_EQ(fw_get_image_num("rom.bin", &index), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fw_get_image_info_with_fit fopen error (file=" + root.path("/etc/imagetab") +
                  ") \n[fw_get_image_num():00415] fw_get_image_num(): fw_get_image_info error! \n");
    EXPECT_EQ(index, 99);
}

TEST(ImageTableTest, LineLongerThanTheBufferFailsInsteadOfShiftingIndices) {
    DeviceRoot root;
    // 510 characters and the newline fill the 512-byte buffer; one more
    // would be read as two image lines.
    const std::string fits = std::string(510, 'a');
    root.write("/etc/imagetab", "uImage\n" + fits + "\nrom.bin\n");
    int32_t index = 99;
    EXPECT_EQ(fw_get_image_num("rom.bin", &index), 0);
    // The long line counts once: uImage is 0, the long name 1, rom.bin 2.
    EXPECT_EQ(index, 2);

    root.write("/etc/imagetab", "uImage\n" + fits + "a\nrom.bin\n");
    index = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_get_image_num("rom.bin", &index), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fw_get_image_info_with_fit: line 2 of " + root.path("/etc/imagetab") +
                  " is longer than 510 characters \n[fw_get_image_num():00415] fw_get_image_num(): "
                  "fw_get_image_info error! \n");
    EXPECT_EQ(index, 99);
}

struct GuiCase {
    const char *file;
    int result;
    int width;
    int height;
};

TEST(GuiInfoTest, WidthAndHeightFromTheFirstTenSettingLines) {
    std::string twelve;
    // Ten setting lines use up the limit, so the width on the eleventh is never taken and stays
    // -1.
    for (int i = 0; i < 10; ++i) twelve += "height 480\n";
    twelve += "width 1024\n";
    const GuiCase cases[] = {
        {"width 800\nheight 480\n", 0, 800, 480},
        {"height 600\n", 0, -1, 600},
        {"width 800\nheight 480\nlonely\n", -1, 800, 480},
        {twelve.c_str(), 0, -1, 480},
        {"\n\n\n\n\n\n\n\n\n\n\n#c\nwidth 320 px\n", 0, 320, -1},
        {"width 12k\nother 5\nwidth 640\n", 0, 640, -1},
        // The device's 32-bit long stops at its ends.
        {"width 99999999999\nheight -2147483649\n", 0, INT32_MAX, INT32_MIN},
    };
    for (const GuiCase &c : cases) {
        SCOPED_TRACE(c.file);
        DeviceRoot root;
        // The cases also show that blank and comment lines do not count towards the ten, that 12k
        // is replaced by the later 640, and that a line with one word fails the call but keeps the
        // sizes already stored.
        root.write("/etc/fw_gui.info", c.file);
        int32_t size[2] = {-1, -1};
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_get_gui_info(size), c.result);
        // Fetched in every case, because this ends the capture and the next round starts another.
        std::string err = testing::internal::GetCapturedStderr();
        if (c.result < 0) {
            EXPECT_EQ(err, "fw_get_gui_info: too less fields (fno=1) \n");
        }
        EXPECT_EQ(size[0], c.width);
        EXPECT_EQ(size[1], c.height);
    }
}

}  // namespace
