// SPDX-License-Identifier: MIT
// The error pictures: table lookup, the copy into the picture memory and
// the display request, over a sparse "/dev/mem" under the device root.
#include <gtest/gtest.h>

#include <algorithm>

#include "fwupgrade.h"
#include "recovery_device.h"

namespace fwtest {
namespace {

using Calls = std::vector<std::string>;

struct Screen {
    DeviceRoot root;
    std::vector<uint32_t> request;  // the 40-byte record as handed over
    Screen() {
        make_mem(root);
        root.write("/dev/fb0", "");
        // What the display memory held before: the picture replaces only
        // what it covers.
        poke(root, kPictureMem, std::string(kPictureBytes + 4096, '\xAA'));
        root.os.display = [this](int, unsigned long, void *arg) {
            request.assign(static_cast<uint32_t *>(arg), static_cast<uint32_t *>(arg) + 10);
            return 0;
        };
    }
};

TEST(ErrorScreen, TypesWithoutPictureOpenNothing) {
    Screen s;
    for (unsigned type : {0u, 1u, 6u, 100u}) {
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(type), -1);
        EXPECT_EQ(os.finish(), Calls{"out(Display Type : " + std::to_string(type) + "\n)"});
    }
    EXPECT_TRUE(s.request.empty());
}

TEST(ErrorScreen, PictureIsCopiedAndShown) {
    struct Case {
        unsigned type;
        size_t size;
    };
    // Short, exact and long pictures: at most 720 x 480 x 4 bytes are copied.
    for (Case c : {Case{2, 1000}, Case{3, kPictureBytes}, Case{5, kPictureBytes + 777}}) {
        SCOPED_TRACE(c.type);
        Screen s;
        const std::string picture = noise(c.size, c.type);
        s.root.write(gui_file[c.type], picture);
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(c.type), 0);
        EXPECT_EQ(os.finish(), (Calls{"out(Display Type : " + std::to_string(c.type) + "\n)", "display(0x4028740f)"}));

        const size_t copied = std::min(c.size, kPictureBytes);
        const std::string memory = peek(s.root, kPictureMem, kPictureBytes + 4096);
        EXPECT_TRUE(memory.compare(0, copied, picture, 0, copied) == 0);
        EXPECT_EQ(memory.substr(copied), std::string(kPictureBytes + 4096 - copied, '\xAA'));

        ASSERT_EQ(s.request.size(), 10u);
        EXPECT_NE(s.request[4], 0u);
        EXPECT_EQ(s.request, (std::vector<uint32_t>{2880, 1, 1, 0, s.request[4], s.request[4], 0, 720, 0, 480}));
    }
}

TEST(ErrorScreen, FailuresStopBeforeTheRequestAndStillReturnZero) {
    {
        Screen s;
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(4), 0);
        EXPECT_EQ(os.finish(),
                  Calls{"out(Display Type : 4\n" + s.root.path("/fw_gui_rimage_no_fw.raw") + " open failed. \n)"});
        EXPECT_EQ(peek(s.root, kPictureMem, 4), "\xAA\xAA\xAA\xAA");
    }
    {
        Screen s;
        ::unlink(s.root.path("/dev/fb0").c_str());
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(2), 0);
        EXPECT_EQ(os.finish(), Calls{"out(Display Type : 2\n/dev/fb open failed. \n)"});
    }
    {
        Screen s;
        s.root.write(gui_file[2], "x");
        ::unlink(s.root.path("/dev/mem").c_str());
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(2), 0);
        EXPECT_EQ(os.finish(), Calls{"out(Display Type : 2\n/dev/mem open failed. \n)"});
    }
    {
        // Memory that does not reach the picture memory cannot be mapped.
        Screen s;
        s.root.write(gui_file[2], "x");
        make_mem(s.root, 0x20000000);
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(2), 0);
        EXPECT_EQ(os.finish(), Calls{"out(Display Type : 2\nmmap failed. \n)"});
    }
    {
        // A picture path that cannot be read (a directory).
        Screen s;
        s.root.mkdirs(gui_file[3]);
        TappedOs os(s.root.os);
        EXPECT_EQ(fw_show_gui_image(3), 0);
        EXPECT_EQ(os.finish(), Calls{"out(Display Type : 3\nread failed. \n)"});
    }
}

TEST(ErrorScreen, TableNamesThePictureOfEachClass) {
    const char *expected[6] = {"",
                               "",
                               "/fw_gui_rimage_card_err.raw",
                               "/fw_gui_rimage_damaged_fw.raw",
                               "/fw_gui_rimage_no_fw.raw",
                               "/fw_gui_rimage_init_fail.raw"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(gui_file[i], expected[i]);
}

}  // namespace
}  // namespace fwtest
