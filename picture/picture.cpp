// SPDX-License-Identifier: MIT
#include "picture/picture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/unique_fd.h"

namespace fwpicture {
namespace {

// Where each channel (red, green, blue, alpha) sits in a raw pixel.
struct OrderRow {
    Order order;
    const char *name;
    unsigned char at[4];
};
// Each at[] entry is the byte offset of one channel within a 4-byte pixel. For argb, {1, 2, 3, 0}
// puts red at byte 1, green at 2, blue at 3 and alpha at 0. Every Order value needs a row here,
// because name parsing and both pixel conversions go through this table.
const OrderRow kOrders[] = {
    {Order::bgra, "bgra", {2, 1, 0, 3}},
    {Order::rgba, "rgba", {0, 1, 2, 3}},
    {Order::argb, "argb", {1, 2, 3, 0}},
    {Order::abgr, "abgr", {3, 2, 1, 0}},
};

const OrderRow &row_of(Order order) {
    for (const OrderRow &r : kOrders)
        if (r.order == order) return r;
    // Reached only for an Order value without a row; it is then treated as bgra, the first row.
    return kOrders[0];
}

std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

bool fail(std::string &error, const std::string &what) {
    error = what;
    return false;
}

// Reads errno, so call it directly after the failing system call, before any cleanup can change
// the value.
bool fail_errno(std::string &error, const std::string &what, const std::string &path) {
    return fail(error, what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

// The match is exact and case-sensitive; order is left untouched when nothing matches.
bool parse_order(std::string_view name, Order &order) {
    for (const OrderRow &r : kOrders)
        if (name == r.name) return order = r.order, true;
    return false;
}

const char *order_name(Order order) { return row_of(order).name; }

const char *order_names() { return "bgra, rgba, argb or abgr"; }

Rgba rgba_from_raw(std::string_view raw, Order order) {
    const OrderRow &o = row_of(order);
    Rgba out(kRawBytes, '\0');
    // Only whole pixels present in the input are converted. Short input leaves the remaining
    // output zero, and bytes beyond kRawBytes are ignored. With argb and p = 4, out[4] (red) comes
    // from raw[5] and out[7] (alpha) from raw[4].
    for (size_t p = 0; p + 4 <= kRawBytes && p + 4 <= raw.size(); p += 4)
        for (int c = 0; c < 4; ++c) out[p + c] = raw[p + o.at[c]];
    return out;
}

std::string raw_from_rgba(std::string_view rgba, Order order, bool keep_alpha) {
    const OrderRow &o = row_of(order);
    std::string out(kRawBytes, '\0');
    for (size_t p = 0; p + 4 <= kRawBytes && p + 4 <= rgba.size(); p += 4) {
        for (int c = 0; c < 3; ++c) out[p + o.at[c]] = rgba[p + c];
        out[p + o.at[3]] = keep_alpha ? rgba[p + 3] : char(0xFF);
    }
    return out;
}

bool png_from_rgba(std::string_view rgba, bool keep_alpha, std::string &png, std::string &error) {
    // libpng is given only the fixed width and height, never the buffer's length, so a shorter
    // buffer would be read past its end.
    if (rgba.size() != kRawBytes)
        return fail(error, "picture of " + std::to_string(rgba.size()) + " bytes, not " + std::to_string(kRawBytes));
    // Without alpha the pixels go in as RGB, so the file is plain RGB.
    std::string rgb;
    const void *pixels = rgba.data();
    if (!keep_alpha) {
        rgb.resize(size_t(kWidth) * kHeight * 3);
        // p steps through 4-byte source pixels and q through 3-byte ones: the third pixel moves
        // from offset 8 to offset 6.
        for (size_t p = 0, q = 0; p < rgba.size(); p += 4, q += 3)
            for (int c = 0; c < 3; ++c) rgb[q + c] = rgba[p + c];
        pixels = rgb.data();
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = keep_alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed; the second call does the writing.
    // A row stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
        return fail(error, std::string("cannot encode PNG: ") + image.message);
    png.resize(size);
    if (!png_image_write_to_memory(&image, &png[0], &size, 0, pixels, 0, nullptr))
        return fail(error, std::string("cannot encode PNG: ") + image.message);
    // The second call sets size to the bytes actually written, so the string ends where the PNG
    // does.
    png.resize(size);
    return true;
}

bool rgba_from_png(std::string_view png, const std::string &name, Rgba &rgba, std::string &error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return fail(error, name + ": not a readable PNG file: " + image.message);
    if (image.width != unsigned(kWidth) || image.height != unsigned(kHeight)) {
        const std::string got = size_text(int(image.width), int(image.height));
        // A successful begin leaves libpng state allocated, which finish_read would normally
        // release; leaving early must free it here.
        png_image_free(&image);
        return fail(error, name + ": the picture is " + got + " pixels; the device's pictures are " +
                               size_text(kWidth, kHeight));
    }
    // Set after the header is read, this asks libpng to convert whatever the file holds to 8-bit
    // RGBA, which is exactly kRawBytes at the size checked above.
    image.format = PNG_FORMAT_RGBA;
    rgba.assign(kRawBytes, '\0');
    if (!png_image_finish_read(&image, nullptr, &rgba[0], 0, nullptr))
        return fail(error, name + ": not a readable PNG file: " + image.message);
    return true;
}

bool read_whole_file(const std::string &path, std::string &bytes, std::string &error) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail_errno(error, "cannot open", path);
    bytes.clear();
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno(error, "cannot read", path);
        // End of file; an empty file is a success with empty bytes.
        if (n == 0) return true;
        bytes.append(buf, size_t(n));
    }
}

bool read_raw_file(const std::string &path, std::string &raw, std::string &error) {
    if (!read_whole_file(path, raw, error)) return false;
    if (raw.size() != kRawBytes)
        return fail(error, path + ": " + std::to_string(raw.size()) + " bytes; a raw picture (" +
                               size_text(kWidth, kHeight) + ", 4 bytes a pixel) is " + std::to_string(kRawBytes) +
                               " bytes");
    return true;
}

bool read_png_file(const std::string &path, Rgba &rgba, std::string &error) {
    std::string png;
    return read_whole_file(path, png, error) && rgba_from_png(png, path, rgba, error);
}

bool write_file_replacing(const std::string &path, std::string_view bytes, std::string &error) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(error, path + " exists and is not a regular file");
    // The temporary file shares the target's directory, and so its file system, as rename
    // requires. mkostemp replaces the X characters in place, so temp then holds the real name.
    std::string temp = path + ".tmpXXXXXX";
    fw::UniqueFd fd(::mkostemp(&temp[0], O_CLOEXEC));
    if (!fd) return fail_errno(error, "cannot create a file beside", path);
    // mkostemp makes the file private; a picture is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask can only be read by setting it, hence the pair of calls above. With 022 the mode
    // becomes 0644.
    bool ok = ::fchmod(fd.get(), 0666 & ~mask) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write may take only part of the data, so the loop continues from done; a result of 0
        // counts as failure instead of looping forever.
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    if (!ok) {
        // The message is built before unlink, which could overwrite errno.
        fail_errno(error, "cannot write", temp);
        ::unlink(temp.c_str());
        return false;
    }
    // The descriptor is given up before the rename, and a nonzero result counts as a failed write,
    // so the old file stays in place.
    if (fd.reset() != 0) {
        fail_errno(error, "cannot write", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        fail_errno(error, "cannot rename " + temp + " to", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace fwpicture
