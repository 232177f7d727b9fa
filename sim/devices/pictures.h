// SPDX-License-Identifier: MIT
// The device's error pictures, made by the simulator: raw 720 x 480
// pictures of 4 bytes per pixel in the display's order (kPictureOrder),
// each of its own colour with the display type drawn large, so a saved PNG
// shows at once which one the program put up. fwsim --pictures lays the
// user's own pictures over them.
#pragma once

#include <string>
#include <vector>

#include "picture/picture.h"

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

// A user's picture that takes a stand-in's place on the device.
struct UserPicture {
    const PictureFile *file;
    std::string source;  // the file it came from
    std::string bytes;   // what goes onto the device
};
// The user's pictures in dir: for each error picture NAME.raw ("/NAME.raw"
// on the device) dir may hold NAME.raw, taken as it is, whatever its size
// (the device copies what the file holds), or NAME.png, converted to the
// raw picture in the given order. False with a message naming the file
// when one cannot be read or converted, when both are there, or when dir
// holds none of them.
bool load_user_pictures(const std::string &dir, fwpicture::Order order, std::vector<UserPicture> &out,
                        std::string &error);

}  // namespace fwsim
