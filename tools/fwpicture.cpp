// SPDX-License-Identifier: MIT
// fwpicture: converts between PNG and the device's raw error pictures.
//
//   fwpicture to-raw [--order ORDER] [--keep-alpha] IN.png OUT.raw
//   fwpicture to-png [--order ORDER] [--keep-alpha] IN.raw OUT.png
//
// "-" as IN or OUT is standard input or output.
//
// Exit status 0 converted, 1 refused or an I/O error (nothing written),
// 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "picture/picture.h"
#include "tools/options.h"

namespace {

// Turns one picture file into another, driven by a command, its options and two names. main
// settles the command before its options, then the names, and returns at the first stage that ends
// the run. Both directions build the whole result in memory and meet in one byte string, so output
// begins only after the conversion has succeeded. Failures past the command line go through
// refuse, while usage errors take their status from fwtool.
const char kProgram[] = "fwpicture";

const char kUsage[] =
    "usage: fwpicture to-raw [--order ORDER] [--keep-alpha] IN.png OUT.raw\n"
    "       fwpicture to-png [--order ORDER] [--keep-alpha] IN.raw OUT.png\n"
    "       fwpicture --help | --version\n"
    "Converts between PNG and the device's raw error pictures: 720 x 480 pixels of\n"
    "4 bytes, no header (1382400 bytes), which the recovery copies as they are into\n"
    "the display's picture memory.\n"
    "to-raw: reads a 720 x 480 PNG (RGB or RGBA; grey, palette and 16-bit are\n"
    "expanded) and writes the raw picture.\n"
    "to-png: reads a raw picture of exactly 1382400 bytes and writes a PNG.\n"
    "  --order ORDER  the bytes of a raw pixel, first byte first: bgra (default:\n"
    "                 blue, green, red, alpha, as the simulator's display takes\n"
    "                 them), rgba, argb or abgr\n"
    "  --keep-alpha   to-raw: the raw alpha byte is the PNG's alpha, not 0xFF;\n"
    "                 to-png: an RGBA PNG with the raw alpha, not an RGB one\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "OUT is written beside itself and renamed into place, so it is either as it was\n"
    "or complete; it must not be IN. \"-\" as IN reads standard input, as OUT writes\n"
    "standard output.\n"
    "Exit status: 0 converted, 1 refused or an I/O error (nothing written),\n"
    "2 usage error.\n";

// Returns the exit status as well as printing, so main can end with a single return refuse(...).
int refuse(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
    return 1;
}

// True when both names reach one file (by any spelling or link).
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // stat follows symbolic links and hard links share an inode, so both are caught; the device is
    // compared too because inode numbers repeat across file systems. A name that cannot be
    // examined, such as an output that does not exist yet, gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char **argv) {
    const fwtool::Program program{kProgram, [] { std::fputs(kUsage, stdout); }};
    // The command first, then its options.
    std::string command;
    std::vector<std::string> rest;
    // What follows the command is left in rest for parse_options below; a set end carries the exit
    // status.
    if (const auto end = fwtool::parse_command(program, {}, fwtool::arguments(argc, argv), command, rest)) return *end;
    const bool to_raw = command == "to-raw";
    if (!to_raw && command != "to-png") return fwtool::usage_error(kProgram, "unknown command '" + command + "'");

    fwpicture::Order order = fwpicture::Order::bgra;
    bool keep_alpha = false;
    std::vector<std::string> files;
    const std::vector<fwtool::Option> options = {
        fwtool::with_value("--order",
                           [&](const std::string &v) {
                               // The callback returns an error text, empty when parse_order
                               // accepted v; order is captured by reference, so the choice reaches
                               // the conversions below.
                               return fwpicture::parse_order(v, order)
                                          ? std::string()
                                          : "order '" + v + "' is not one of " + fwpicture::order_names();
                           }),
        fwtool::flag("--keep-alpha", keep_alpha),
    };
    if (const auto end = fwtool::parse_options(program, options, rest, files)) return *end;
    // Must come before files[0] and files[1] are indexed.
    if (files.size() != 2)
        return fwtool::usage_error(
            kProgram, command + " takes an input and an output file (" + std::to_string(files.size()) + " given)");
    // "-": standard input or output.
    const std::string in = files[0] == "-" ? "/dev/stdin" : files[0], &out = files[1];
    const bool to_stdout = out == "-";
    // Equal names are tested separately because same_file gives false when stat fails.
    if (files[0] != "-" && !to_stdout && (in == out || same_file(in, out)))
        return refuse(out + " is the input; the output must be another file");

    std::string error, bytes;
    if (to_raw) {
        fwpicture::Rgba rgba;
        if (!fwpicture::read_png_file(in, rgba, error)) return refuse(error);
        bytes = fwpicture::raw_from_rgba(rgba, order, keep_alpha);
    } else {
        std::string raw;
        if (!fwpicture::read_raw_file(in, raw, error)) return refuse(error);
        // png_from_rgba is given no path, so the output name is put before its error here; the
        // readers above receive theirs.
        if (!fwpicture::png_from_rgba(fwpicture::rgba_from_raw(raw, order), keep_alpha, bytes, error))
            return refuse(out + ": " + error);
    }
    if (to_stdout) {
        // fwrite may only fill the stdio buffer, so a full disk can first show at fflush;
        // unchecked, lost output would still exit 0.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            return refuse(std::string("standard output: ") + std::strerror(errno));
        return 0;
    }
    if (!fwpicture::write_file_replacing(out, bytes, error)) return refuse(error);
    return 0;
}
