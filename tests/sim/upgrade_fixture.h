// SPDX-License-Identifier: MIT
// The fixture of the simulator's upgrade tests: a work directory, packages
// built by fwpack from a manifest in the order of the layout's image table
// (of the project the layout's device expects, unless told otherwise),
// ext4 and UBI images made by the real tools, and fwsim upgrade runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "sim/devices/device.h"
#include "sim_fixture.h"

namespace simtest {

constexpr size_t KiB = 1024, MiB = 1024 * 1024;
constexpr size_t kPage = 2048, kBlock = 128 * KiB;
constexpr size_t kKernelSize = 2 * MiB + 777;
constexpr size_t kRomBlocks = 1001;

// A sound kernel of size bytes in all: the image header and noise.
inline std::string kernel_image(size_t size, uint32_t seed) { return fwtest::uimage(fwtest::noise(size - 64, seed)); }

struct Image {
    std::string name, bytes, compression = "none";
};

class UpgradeTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        if (::access(simtest::kFwpack.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpack is not built";
        work = fwtest::make_temp_dir("upgrade");
        root = work + "/root";
    }
    void TearDown() override {
        if (!work.empty() && std::getenv("FWTEST_KEEP") == nullptr) fwtest::remove_tree(work);
    }

    // A package of images in the order of the layout's image table, of the
    // project its device expects unless project is given.
    std::string package(const fwsim::LayoutRow *layout, const std::vector<Image> &images,
                        const char *project = nullptr) {
        std::string manifest;
        for (const Image &i : images) {
            fwtest::write_file(work + "/" + i.name, i.bytes);
            manifest += i.name + " " + i.name + " 1.0 " + i.compression + "\n";
        }
        fwtest::write_file(work + "/manifest", manifest);
        fwtest::write_file(work + "/imagetab", layout->imagetab);
        const std::string out = work + "/pkg.bin";
        Outcome r =
            simtest::run(simtest::kFwpack, {"-o", out, "--proj", project ? project : layout->project, "--manifest",
                                            work + "/manifest", "--imagetab", work + "/imagetab"});
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }
    // An ext4 image of a small tree that marks an official release; size
    // as mkfs.ext4 takes it.
    std::string ext4_image(const std::string &name, const std::string &size = "4M") {
        const std::string tree = work + "/" + name + ".tree";
        ::mkdir(tree.c_str(), 0755);
        ::mkdir((tree + "/etc").c_str(), 0755);
        fwtest::write_file(tree + "/etc/sysassert_enable", "1\n");
        fwtest::write_file(tree + "/etc/" + name + ".conf", name + "\n");
        const std::string img = work + "/" + name + ".ext4";
        const std::string cmd = "mkfs.ext4 -q -F -d " + tree + " " + img + " " + size + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return fwtest::read_file(img);
    }
    // A UBI image with one volume of UBIFS holding one file (name.txt, of
    // text unless given), or "" without mtd-utils; ubinize_options
    // (e.g. "-s 512") make it for another geometry.
    std::string ubi_image(const std::string &name, const std::string &ubinize_options = "",
                          const std::string &text = "") {
        if (!simtest::have_program("mkfs.ubifs") || !simtest::have_program("ubinize")) return "";
        const std::string tree = work + "/" + name + ".ubitree", base = work + "/" + name;
        ::mkdir(tree.c_str(), 0755);
        fwtest::write_file(tree + "/" + name + ".txt", text.empty() ? name + "\n" : text);
        fwtest::write_file(base + ".ini", "[v]\nmode=ubi\nimage=" + base +
                                              ".ubifs\nvol_id=0\nvol_type=dynamic\n"
                                              "vol_name=" +
                                              name + "\nvol_flags=autoresize\n");
        const std::string leb = ubinize_options.empty() ? "126976" : "129024";
        const std::string cmd = "mkfs.ubifs -r " + tree + " -m 2048 -e " + leb + " -c 64 -o " + base +
                                ".ubifs >/dev/null 2>&1 && ubinize -o " + base + ".ubi -m 2048 -p 128KiB " +
                                ubinize_options + " " + base + ".ini >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return "";
        return fwtest::read_file(base + ".ubi");
    }
    Outcome upgrade(const fwsim::LayoutRow *layout, const std::string &pkg, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"upgrade", "--layout", layout->name,         "--root",
                                         root,      "--json",   work + "/report.json"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(pkg);
        return simtest::run(simtest::kFwsim, args);
    }
    std::string dev(const std::string &device_path) const { return fwtest::read_file(root + device_path); }
    bool exists(const std::string &device_path) const { return ::access((root + device_path).c_str(), F_OK) == 0; }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
    // The text with each run of spaces as one: a report's columns aside.
    static std::string squeezed(const std::string &text) {
        std::string out;
        for (char c : text)
            if (c != ' ' || out.empty() || out.back() != ' ') out += c;
        return out;
    }

    std::vector<Image> emmc_images() {
        kernel = simtest::kernel_image(kKernelSize, 1);
        return {{"uImage", kernel},
                {"bootloader.bin", simtest::noise(40 * KiB, 2)},
                {"platform.img", ext4_image("platform")},
                {"opt.img", ext4_image("opt")},
                {"rom.bin", simtest::noise(kRomBlocks * 512 - 10, 3)}};
    }
    // The NAND images, with the UBI ones when mtd-utils can make them.
    std::vector<Image> nand_images() {
        kernel = simtest::kernel_image(kKernelSize, 4);
        ipl = simtest::noise(20000, 5);
        pnlbl = simtest::noise(50001, 6);
        std::vector<Image> images = {
            {"uImage", kernel}, {"ipl.bin", ipl}, {"pnlbl.bin", pnlbl}, {"adjust.bin", simtest::noise(3000, 7)}};
        platform_ubi = ubi_image("platform");
        rw_ubi = ubi_image("rw");
        if (!platform_ubi.empty() && !rw_ubi.empty()) {
            images.push_back({"platform.img", platform_ubi});
            images.push_back({"rw.img", rw_ubi});
        }
        return images;
    }

    std::string work, root, kernel, ipl, pnlbl, platform_ubi, rw_ubi;
};

}  // namespace simtest
