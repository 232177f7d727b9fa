// SPDX-License-Identifier: MIT
// fwsim --pictures: the user's own error pictures on the simulated device,
// so a failed run shows (and --picture-png saves) the real artwork.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "picture/picture.h"
#include "sim/devices/device.h"
#include "sim/devices/pictures.h"
#include "sim/report/inspect.h"
#include "sim_fixture.h"

namespace {

using simtest::Outcome;

// Artwork unlike any stand-in: opaque, every channel varying.
fwpicture::Rgba artwork() {
    // Four bytes make a pixel, so p / 4 is the pixel's index: at 720 pixels a row, p = 2884 is
    // pixel 721, which gives x = 1 and y = 1.
    fwpicture::Rgba px(fwpicture::kRawBytes, '\0');
    for (size_t p = 0; p < px.size(); p += 4) {
        const size_t x = p / 4 % fwpicture::kWidth, y = p / 4 / fwpicture::kWidth;
        // The divisors keep the first two channels within a byte (719 / 3 and 479 / 2 are both
        // 239), while x + y wraps past 255. The first and third channels therefore differ over
        // most of the picture, and a swapped channel order cannot go unnoticed.
        px[p] = char(x / 3);
        px[p + 1] = char(y / 2);
        px[p + 2] = char(x + y);
        px[p + 3] = char(0xFF);
    }
    return px;
}

class FwsimPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so work is still empty when TearDown runs and nothing is
        // removed.
        if (::access(simtest::kFwpack.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpack is not built";
        if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
        work = fwtest::make_temp_dir("fwsim-pictures");
        // Only the path is chosen here. fwsim lays out the root itself, which lets the usage
        // errors below check that it was never made.
        root = work + "/root";
        pictures = work + "/pictures";
        ::mkdir(pictures.c_str(), 0755);
        // The kernel's bytes are dropped after SetUp, as these tests compare pictures only.
        std::string kernel;
        pkg = simtest::make_package(work, "pkg.bin", 4096, kernel);
        ASSERT_FALSE(pkg.empty()) << "fwpack failed";
    }
    void TearDown() override {
        if (!work.empty()) fwtest::remove_tree(work);
    }
    void write_png(const std::string &name, const fwpicture::Rgba &px) {
        std::string png, error;
        ASSERT_TRUE(fwpicture::png_from_rgba(px, false, png, error)) << error;
        fwtest::write_file(pictures + "/" + name, png);
    }
    // A failed recovery (no card: the card-error picture) with the pictures.
    Outcome no_card(std::vector<std::string> options) {
        // The extra options go between the fixed ones and the package, which stays the last
        // argument. The picture shown is saved outside the device's root, as shown.png.
        std::vector<std::string> args = {"recovery", "--root",        root,
                                         "--fault",  "no-card",       "--pictures",
                                         pictures,   "--picture-png", work + "/shown.png"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(pkg);
        return simtest::run(simtest::kFwsim, args);
    }
    std::string picture_memory() const {
        return fwsim::read_range(root + "/dev/mem", fwsim::kPictureAddr, fwsim::kPictureBytes);
    }

    std::string work, pkg, root, pictures;
};

struct PictureCase {
    const char *name;
    std::vector<std::string> options;
    // The test does not derive this from the options, so the two must be kept in step by hand.
    fwpicture::Order order;  // the order the PNG is laid onto the device in
};

// gtest finds this by its argument's type and prints the case's name in place of the struct's
// bytes.
void PrintTo(const PictureCase &c, std::ostream *os) { *os << c.name; }

class FwsimPngPicture : public FwsimPictures, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(FwsimPngPicture, IsShownAndSavedAsTheUsersPixels) {
    const fwpicture::Rgba art = artwork();
    write_png("fw_gui_rimage_card_err.png", art);
    Outcome r = no_card(GetParam().options);
    ASSERT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("display type 2, /fw_gui_rimage_card_err.raw"), std::string::npos) << r.output;
    const std::string raw = fwpicture::raw_from_rgba(art, GetParam().order);
    // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both binary strings,
    // 720 * 480 * 4 = 1382400 bytes each, on a failure.
    EXPECT_TRUE(fwtest::read_file(root + "/fw_gui_rimage_card_err.raw") == raw);
    EXPECT_TRUE(picture_memory() == raw);

    // The saved PNG is the picture memory as the simulated display shows it.
    fwpicture::Rgba saved;
    std::string error;
    ASSERT_TRUE(fwpicture::read_png_file(work + "/shown.png", saved, error)) << error;
    // The display reads its memory in one fixed order whatever order the PNG was laid in. Artwork
    // pixel (300, 100) is 100, 50, 144; laid as rgba and read as bgra it is saved as 144, 50, 100.
    EXPECT_TRUE(saved == fwpicture::rgba_from_raw(raw, fwsim::kPictureOrder));
    if (GetParam().order == fwsim::kPictureOrder) {
        EXPECT_TRUE(saved == art);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FwsimPngPicture,
                         ::testing::Values(PictureCase{"DefaultOrder", {}, fwpicture::Order::bgra},
                                           PictureCase{"Rgba", {"--picture-order", "rgba"}, fwpicture::Order::rgba}),
                         [](const ::testing::TestParamInfo<PictureCase> &i) { return std::string(i.param.name); });

TEST_F(FwsimPictures, ShortRawFileReplacesOnlyItsBytesAndMissingOnesKeepTheStandIns) {
    // 5000 bytes are 1250 pixels: one full row of 720 and 530 pixels of the next.
    const std::string part = fwtest::noise(5000, 3);
    fwtest::write_file(pictures + "/fw_gui_rimage_card_err.raw", part);
    write_png("fw_gui_rimage_no_fw.png", artwork());
    Outcome r = no_card({});
    ASSERT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(fwtest::read_file(root + "/fw_gui_rimage_card_err.raw") == part);
    const std::string mem = picture_memory();
    EXPECT_TRUE(mem.compare(0, part.size(), part) == 0);
    // Everything past byte 5000 is still zero, so neither padding nor the built-in card picture
    // fills up a short file.
    EXPECT_EQ(mem.find_first_not_of('\0', part.size()), std::string::npos) << "the rest as it was";
    EXPECT_TRUE(fwtest::read_file(root + "/fw_gui_rimage_damaged_fw.raw") == fwsim::error_picture(3));
    EXPECT_TRUE(fwtest::read_file(root + "/fw_gui_rimage_no_fw.raw") ==
                fwpicture::raw_from_rgba(artwork(), fwsim::kPictureOrder));
}

TEST_F(FwsimPictures, PicturesThatCannotBeUsedAreUsageErrorsNamingThem) {
    const std::string card_png = pictures + "/fw_gui_rimage_card_err.png";
    const struct {
        const char *name;
        std::string file, content;  // written into the pictures' directory first
        std::vector<std::string> options;
        std::string message;
    } rows[] = {
        {"EmptyDirectory", "", "", {}, "fwsim: --pictures: " + pictures + " holds none of the pictures"},
        {"NotAPng", card_png, "text", {}, "fwsim: --pictures: " + card_png + ": not a readable PNG file"},
        {"BothForms",
         pictures + "/fw_gui_rimage_card_err.raw",
         "x",
         {},
         "fwsim: --pictures: " + pictures + "/fw_gui_rimage_card_err.raw and " + card_png + " are both there"},
        {"UnknownOrder", "", "", {"--picture-order", "bgr"}, "fwsim: picture order 'bgr' is not one of"},
    };
    // The rows share one pictures directory and their order matters: BothForms needs the PNG that
    // NotAPng left behind. UnknownOrder runs with both files still there, so its message also
    // shows that the order is checked before the directory.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.file.empty()) fwtest::write_file(row.file, row.content);
        Outcome r = no_card(row.options);
        EXPECT_EQ(r.status, 2);
        // Searching backwards from position 0 can match only at the start, so the message has to
        // open the output.
        EXPECT_EQ(r.output.rfind(row.message, 0), 0u) << r.output;
        EXPECT_NE(r.output.find("Try 'fwsim --help'."), std::string::npos);
        EXPECT_NE(::access(root.c_str(), F_OK), 0) << "no device laid out";
    }
    // Run directly, since no_card always passes --pictures.
    Outcome r = simtest::run(simtest::kFwsim, {"recovery", "--picture-order", "rgba", pkg});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "fwsim: --picture-order goes with --pictures\nTry 'fwsim --help'.\n");
}

}  // namespace
