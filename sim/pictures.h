// The device's error pictures, made by the simulator: raw 720 x 480
// pictures of 4 bytes per pixel (blue, green, red, alpha), each of its own
// colour with the display type drawn large, so a saved PNG shows at once
// which one the program put up.
#pragma once

#include <string>

namespace fwsim {

struct PictureFile {
    int type;           // display type
    const char *path;   // fixed path on the device
    const char *label;  // what it tells the user
};

// Display types 2 to 5, in order.
const PictureFile *picture_files(size_t *count);
const PictureFile *picture_for_type(int type);

// The picture of one display type (kPictureBytes bytes).
std::string error_picture(int type);

}  // namespace fwsim
