// SPDX-License-Identifier: MIT
// fwsim sweep as a tool: it takes the upgrade's options, names an uncut
// run that fails, fails a CI on the outcomes asked, draws its timeline,
// runs its points side by side in their order; the kept device tree it
// stands on; and a cut upgrade's report never shows a partition written
// that the power cut kept from being written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/report/sweep_picture.h"
#include "sim/run/tree_snapshot.h"
#include "upgrade_fixture.h"

namespace {

using simtest::Image;
using simtest::Outcome;

class SweepTool : public simtest::UpgradeTest {
public:
    Outcome sweep(const std::string &pkg, std::vector<std::string> extra) {
        std::vector<std::string> args = {"sweep", "upgrade", "--layout", "emmc"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(pkg);
        return simtest::run(simtest::kFwsim, args);
    }
};

// The upgrade's options reach the sweep's runs; an uncut run that fails is
// one line and exit 1, with no points; --fail-on fails on the outcomes it
// names only.
TEST_F(SweepTool, TakesTheUpgradesOptionsNamesAFailedUncutRunAndFailsOnOutcomes) {
    std::vector<Image> images = emmc_images();
    for (Image &i : images)
        if (i.name == "opt.img") i.compression = "gzip";
    const std::string pkg = package(simtest::layout("emmc"), images);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;  // in the output
        bool swept;        // the points were printed
    } cases[] = {
        // The compressed opt image is judged as the device decompresses it.
        {{"--compress", "opt=gzip"}, 0, "opt new, platform new", true},
        {{},
         1,
         "fwsim sweep: the uncut upgrade of " + pkg + " did not complete, so there is nothing to sweep: step ",
         false},
        {{"--compress", "opt=gzip", "--project", "XX"}, 1, "[PROJECT] Set: XX, Fw: K3", false},
        {{"--compress", "opt=gzip", "--fault", "fail=pv"}, 1, "did not complete", false},
        {{"--compress", "opt=gzip", "--fail-on", "mixed,bricked"},
         1,
         "points with an outcome of --fail-on (the first: ",
         true},
        {{"--compress", "opt=gzip", "--fail-on", "unrecoverable", "--fail-on", "bricked"}, 0, "bricked 0", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome r = sweep(pkg, c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.says)) << r.output;
        EXPECT_EQ(has(r.output, "\ncounts: "), c.swept) << r.output;
        EXPECT_EQ(has(r.output, "outcomes (what the next power-on does):\n  old:"), c.swept) << r.output;
        if (!c.swept) {
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        }
    }
}

// The colours of a row of the picture's pixels, a run of one colour each,
// white left out.
std::vector<uint32_t> colour_runs(const std::string &rgb, uint32_t width, uint32_t y) {
    std::vector<uint32_t> runs;
    uint32_t last = 0xFFFFFF;
    for (uint32_t x = 0; x < width; ++x) {
        const size_t at = (size_t(y) * width + x) * 3;
        const uint32_t c =
            uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 | uint8_t(rgb[at + 2]);
        if (c != last && c != 0xFFFFFF) runs.push_back(c);
        last = c;
    }
    return runs;
}

// Points side by side print what one at a time prints, in the same
// order; the picture has a row of cells in the points' order, each in its
// outcome's colour.
TEST_F(SweepTool, JobsKeepThePointsAndTheirOrderAndThePictureShowsThem) {
    const std::string pkg = package(simtest::layout("emmc"), emmc_images());
    const std::string json1 = work + "/one.json", json4 = work + "/four.json", png = work + "/sweep.png";
    // The recovery's sweep: the same machinery as the upgrade's, with a
    // tenth of its cost.
    auto recovery_sweep = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"sweep", "recovery", "--layout", "emmc", "--torn"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(pkg);
        return simtest::run(simtest::kFwsim, args);
    };
    const Outcome one = recovery_sweep({"--jobs", "1", "--json", json1});
    const Outcome four = recovery_sweep({"--jobs", "4", "--json", json4, "--picture", png});
    ASSERT_EQ(one.status, 0) << one.output;
    ASSERT_EQ(four.status, 0) << four.output;
    EXPECT_EQ(one.output, four.output);
    EXPECT_EQ(fwtest::read_file(json1), fwtest::read_file(json4));

    std::vector<std::string> outcomes;
    const std::string json = fwtest::read_file(json4);
    for (size_t at = json.find("\"outcome\": \""); at != std::string::npos && at < json.find("\"windows\"");
         at = json.find("\"outcome\": \"", at + 1)) {
        const size_t from = at + 12;
        outcomes.push_back(json.substr(from, json.find('"', from) - from));
    }
    ASSERT_GT(outcomes.size(), 10u);
    const std::string file = fwtest::read_file(png);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::string rgb(PNG_IMAGE_SIZE(image), '\0');
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, &rgb[0], 0, nullptr)) << image.message;
    EXPECT_GE(image.width, 26 * outcomes.size());
    std::vector<uint32_t> want;
    for (const std::string &o : outcomes) want.push_back(fwsim::outcome_rgb(o));
    bool found = false;
    for (uint32_t y = 0; y < image.height && !found; ++y) found = colour_runs(rgb, image.width, y) == want;
    EXPECT_TRUE(found) << "no row of cells in the points' colours";
}

// A cut before a partition's first write leaves it "not touched" in the
// report, though its sequence step began; a cut in that write has it
// written.
TEST_F(SweepTool, ACutUpgradeShowsWrittenOnlyWhatTheWritesReached) {
    const std::string pkg = package(simtest::layout("emmc"), emmc_images());
    const Outcome whole = upgrade(simtest::layout("emmc"), pkg);
    ASSERT_EQ(whole.status, 0) << whole.output;
    // The step that writes the kernel, as the uncut run numbers it.
    const std::string text = squeezed(whole.output);
    const size_t at = text.find("| dd of=/dev/mmcblk0p2", text.find("storage-changing steps (as --cut numbers them)"));
    ASSERT_NE(at, std::string::npos) << whole.output;
    const size_t line = text.rfind("\n ", at);
    const std::string step = text.substr(line + 2, text.find('.', line) - line - 2);
    fwtest::remove_tree(root);
    const struct {
        std::string cut;
        const char *fate;
    } cases[] = {{step, "uImage raw 16384 KiB unchanged not touched"},
                 {step + ":1000", "uImage raw 16384 KiB changed written"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cut);
        const Outcome r = upgrade(simtest::layout("emmc"), pkg, {"--cut", c.cut});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(squeezed(r.output), c.fate)) << r.output;
        EXPECT_TRUE(has(r.output, "\nresult      power cut ")) << r.output;
        EXPECT_TRUE(has(r.output, ": the upgrade never finished\n")) << r.output;
        const std::string json = fwtest::read_file(work + "/report.json");
        const size_t cut = json.find("\"power_cut\": {");
        ASSERT_NE(cut, std::string::npos) << json;
        EXPECT_TRUE(has(json, "\"kind\": \"power_cut\",")) << json;
        EXPECT_EQ(json.find("\"step\": " + step + ",", cut), json.find("\"step\"", cut)) << json;
        fwtest::remove_tree(root);
    }
}

struct stat stat_of(const std::string &path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The tree comes back as it was taken, whatever a run did to it: writes in
// place, files grown, cut, removed and made, a directory covered by a
// link as the simulated mount does it; a sparse file stays sparse. A file
// kept as a link that a run changes is refused.
TEST(TreeSnapshot, PutsBackWhatARunChanged) {
    const std::string dir = fwtest::make_temp_dir("snapshot"), root = dir + "/root", store = dir + "/kept";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/mnt").c_str(), 0755), 0);
    fwtest::write_file(root + "/mnt/file", "mounted file\n");
    const std::string partition = simtest::noise(3 * 1024 * 1024 + 5, 7);
    fwtest::write_file(root + "/part", partition);
    fwtest::write_file(root + "/small", "small\n");
    fwtest::write_file(root + "/package", "package bytes");
    ASSERT_EQ(::symlink("part", (root + "/link").c_str()), 0);
    {  // 64 MiB with data at its start and at 40 MiB only
        const int fd = ::open((root + "/mem").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, 40 << 20), 6);
        ::close(fd);
    }
    fwsim::TreeSnapshot snap;
    std::string error;
    ASSERT_TRUE(snap.take(root, store, error, {"/package"})) << error;
    EXPECT_EQ(stat_of(root + "/package").st_ino, stat_of(store + "/package").st_ino) << "kept as a link";

    const struct {
        const char *what;
        void (*run)(const std::string &root);
    } runs[] = {
        {"a write in place and one past the end",
         [](const std::string &r) {
             const int fd = ::open((r + "/part").c_str(), O_WRONLY);
             (void)!::pwrite(fd, "XXXX", 4, 2 * 1024 * 1024);
             (void)!::pwrite(fd, "tail", 4, 4 * 1024 * 1024);
             ::close(fd);
         }},
        {"files cut, removed and made",
         [](const std::string &r) {
             (void)!::truncate((r + "/part").c_str(), 100);
             ::unlink((r + "/small").c_str());
             ::unlink((r + "/link").c_str());
             fwtest::write_file(r + "/new", "new\n");
             ::mkdir((r + "/newdir").c_str(), 0755);
             fwtest::write_file(r + "/newdir/f", "f\n");
         }},
        {"a mount: the directory renamed, a link in its place",
         [](const std::string &r) {
             ::rename((r + "/mnt").c_str(), (r + "/mnt.sim-covered").c_str());
             (void)!::symlink("/nowhere", (r + "/mnt").c_str());
         }},
        {"the sparse file written",
         [](const std::string &r) {
             const int fd = ::open((r + "/mem").c_str(), O_WRONLY);
             (void)!::pwrite(fd, "picture", 7, 20 << 20);
             (void)!::pwrite(fd, "HEAD", 4, 0);
             ::close(fd);
         }},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.what);
        run.run(root);
        ASSERT_TRUE(snap.restore(error)) << error;
        EXPECT_EQ(fwtest::read_file(root + "/part"), partition);
        EXPECT_EQ(fwtest::read_file(root + "/small"), "small\n");
        EXPECT_EQ(fwtest::read_file(root + "/mnt/file"), "mounted file\n");
        EXPECT_TRUE(S_ISLNK(stat_of(root + "/link").st_mode));
        EXPECT_TRUE(S_ISDIR(stat_of(root + "/mnt").st_mode));
        for (const char *gone : {"/new", "/newdir", "/mnt.sim-covered"})
            EXPECT_NE(::access((root + gone).c_str(), F_OK), 0) << gone;
        const std::string mem = fwtest::read_file(root + "/mem");
        ASSERT_EQ(mem.size(), size_t(64) << 20);
        EXPECT_EQ(mem.substr(0, 4), "head");
        EXPECT_EQ(mem.substr(20 << 20, 7), std::string(7, '\0'));
        EXPECT_EQ(mem.substr(40 << 20, 6), "middle");
        EXPECT_LT(stat_of(root + "/mem").st_blocks * 512, 1 << 20) << "the sparse file was filled";
    }
    fwtest::write_file(root + "/package", "changed bytes");
    EXPECT_FALSE(snap.restore(error));
    EXPECT_NE(error.find(root + "/package was changed by the run"), std::string::npos) << error;
    fwtest::remove_tree(dir);
}

}  // namespace
