#include "sim/pictures.h"

#include <cstdint>

#include "sim/device.h"

namespace fwsim {
namespace {

const PictureFile kPictures[] = {
    {2, "/fw_gui_rimage_card_err.raw", "card error"},
    {3, "/fw_gui_rimage_damaged_fw.raw", "damaged firmware"},
    {4, "/fw_gui_rimage_no_fw.raw", "no firmware"},
    {5, "/fw_gui_rimage_init_fail.raw", "init fail"},
};

struct Rgb {
    uint8_t r, g, b;
};

// Background and stripe colours per type.
Rgb background(int type) {
    switch (type) {
    case 2: return {200, 30, 30};    // red: card
    case 3: return {230, 140, 20};   // orange: damaged package
    case 4: return {30, 70, 200};    // blue: no package
    case 5: return {160, 30, 170};   // purple: init fail
    default: return {60, 60, 60};
    }
}

// 3 x 5 digit glyphs, one row of three bits per entry, top row first.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

}  // namespace

const PictureFile *picture_files(size_t *count) {
    *count = sizeof kPictures / sizeof kPictures[0];
    return kPictures;
}

const PictureFile *picture_for_type(int type) {
    for (const PictureFile &p : kPictures)
        if (p.type == type) return &p;
    return nullptr;
}

std::string error_picture(int type) {
    std::string px(kPictureBytes, '\0');
    Rgb bg = background(type);
    const int cell = 48;  // glyph pixel size
    const int glyph_w = 3 * cell, glyph_h = 5 * cell;
    const int gx = (kPictureWidth - glyph_w) / 2, gy = (kPictureHeight - glyph_h) / 2;
    int digit = type >= 0 && type <= 9 ? type : 0;
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            Rgb c = bg;
            // A darker diagonal stripe pattern marks the background.
            if (((x + y) / 40) % 2 == 1) c = {uint8_t(bg.r * 3 / 4), uint8_t(bg.g * 3 / 4), uint8_t(bg.b * 3 / 4)};
            int cx = x - gx, cy = y - gy;
            if (cx >= 0 && cx < glyph_w && cy >= 0 && cy < glyph_h &&
                (kDigits[digit][cy / cell] >> (2 - cx / cell)) & 1)
                c = {255, 255, 255};
            size_t at = (size_t(y) * kPictureWidth + x) * 4;
            px[at] = char(c.b);
            px[at + 1] = char(c.g);
            px[at + 2] = char(c.r);
            px[at + 3] = char(0xFF);
        }
    }
    return px;
}

}  // namespace fwsim
