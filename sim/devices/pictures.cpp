// SPDX-License-Identifier: MIT
#include "sim/devices/pictures.h"

#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "sim/devices/device.h"

namespace fwsim {
namespace {

// load_user_pictures cuts its file stems out of these paths, so each path must begin with a slash
// and end in a four-character extension.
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
    case 2: return {200, 30, 30};   // red: card
    case 3: return {230, 140, 20};  // orange: damaged package
    case 4: return {30, 70, 200};   // blue: no package
    case 5: return {160, 30, 170};  // purple: init fail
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
    fwpicture::Rgba px(kPictureBytes, '\0');
    Rgb bg = background(type);
    const int cell = 48;  // glyph pixel size
    // With a 720 x 480 picture the glyph is 144 x 240, and gx = 288 and gy = 120 centre it.
    const int glyph_w = 3 * cell, glyph_h = 5 * cell;
    const int gx = (kPictureWidth - glyph_w) / 2, gy = (kPictureHeight - glyph_h) / 2;
    // A type that is no single digit is drawn as 0, which keeps the index inside kDigits.
    int digit = type >= 0 && type <= 9 ? type : 0;
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            Rgb c = bg;
            // A darker diagonal stripe pattern marks the background.
            if (((x + y) / 40) % 2 == 1) c = {uint8_t(bg.r * 3 / 4), uint8_t(bg.g * 3 / 4), uint8_t(bg.b * 3 / 4)};
            int cx = x - gx, cy = y - gy;
            // The range test must come first: only then do cy / cell (0 to 4) and cx / cell (0 to
            // 2) index the glyph. Bit 2 is the left column; row 1 of digit 2 is 1, so just its
            // right cell turns white.
            if (cx >= 0 && cx < glyph_w && cy >= 0 && cy < glyph_h &&
                (kDigits[digit][cy / cell] >> (2 - cx / cell)) & 1)
                c = {255, 255, 255};
            // Three of the four bytes are set; the fourth stays at the zero px was filled with.
            size_t at = (size_t(y) * kPictureWidth + x) * 4;
            px[at] = char(c.r);
            px[at + 1] = char(c.g);
            px[at + 2] = char(c.b);
        }
    }
    return fwpicture::raw_from_rgba(px, kPictureOrder);
}

// Goes through kPictures, not through the directory, so other files in dir are ignored and out
// follows the table's order. On a false return out may hold the pictures read so far and must not
// be used.
bool load_user_pictures(const std::string &dir, fwpicture::Order order, std::vector<UserPicture> &out,
                        std::string &error) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return error = dir + " is not a directory", false;
    out.clear();
    std::string names;
    for (const PictureFile &p : kPictures) {
        // "/fw_gui_rimage_card_err.raw" -> DIR/fw_gui_rimage_card_err.{raw,png}
        const std::string stem = dir + "/" + std::string(p.path + 1, std::strlen(p.path) - 5);
        const std::string raw = stem + ".raw", png = stem + ".png";
        const bool have_raw = ::stat(raw.c_str(), &st) == 0, have_png = ::stat(png.c_str(), &st) == 0;
        // Collected before the checks, so the closing error can name every picture that was looked
        // for.
        names += std::string(names.empty() ? "" : ", ") + (p.path + 1);
        if (have_raw && have_png) return error = raw + " and " + png + " are both there; keep one", false;
        if (!have_raw && !have_png) continue;
        UserPicture u{&p, have_raw ? raw : png, ""};
        if (have_raw) {
            if (!fwpicture::read_whole_file(raw, u.bytes, error)) return false;
        } else {
            fwpicture::Rgba rgba;
            if (!fwpicture::read_png_file(png, rgba, error)) return false;
            u.bytes = fwpicture::raw_from_rgba(rgba, order);
        }
        out.push_back(std::move(u));
    }
    // A partial set is accepted; a directory without one match is refused.
    if (out.empty()) return error = dir + " holds none of the pictures (" + names + ", or each as .png)", false;
    return true;
}

}  // namespace fwsim
