// SPDX-License-Identifier: MIT
// Every seed of the fuzz corpora (fuzz/corpus/<target>/) and every input a
// fuzz run once found at fault (tests/regression/<target>/) through the
// same harness as the fuzz target, under a device root: no crash, no leak
// (under the sanitizer builds) and a sane answer, e.g. never a passed
// verification for a package that cannot be sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fwupgrade.h"
#include "support/device_root.h"

namespace {

struct Input {
    std::string target;
    std::string file;   // in the source tree
    std::string label;  // for the test name
    std::string path() const { return std::string(FW_SOURCE_DIR) + "/" + file; }
};

// Test listings show the input's file, not its bytes.
void PrintTo(const Input &in, std::ostream *os) { *os << in.file; }

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The inputs of the given targets, or of all of them.
std::vector<Input> inputs_of(const std::vector<std::string> &only = {}) {
    std::vector<Input> inputs;
    for (size_t i = 0; i < fwfuzz::kTargetCount; ++i) {
        const std::string target = fwfuzz::kTargets[i].name;
        if (!only.empty() && std::find(only.begin(), only.end(), target) == only.end()) continue;
        const struct {
            std::string dir;
            const char *kind;
        } folders[] = {{"fuzz/corpus/" + target, "seed"}, {"tests/regression/" + target, "finding"}};
        for (const auto &folder : folders)
            for (const std::string &name : files_in(std::string(FW_SOURCE_DIR) + "/" + folder.dir))
                inputs.push_back({target, folder.dir + "/" + name, target + "_" + folder.kind + "_" + name});
    }
    return inputs;
}

std::string test_name(const testing::TestParamInfo<Input> &info) {
    std::string name = info.param.label;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class FuzzInput : public testing::TestWithParam<Input> {};

TEST_P(FuzzInput, IsAnsweredSanely) {
    const Input &in = GetParam();
    const fwfuzz::Target *target = fwfuzz::find_target(in.target);
    ASSERT_NE(target, nullptr);
    const std::string bytes = fwtest::read_file(in.path());
    fwtest::DeviceRoot root;
    // The module's messages are no part of the verdict here.
    testing::internal::CaptureStderr();
    const std::string verdict = target->run(root.dir(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(verdict, "") << in.file;
    // The harnesses start no command and mount nothing.
    for (const std::string &call : root.os.calls) EXPECT_EQ(call.rfind("mount(", 0), std::string::npos) << call;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzInput, testing::ValuesIn(inputs_of()), test_name);

// A refusal names its cause: the readers and the verification never fail
// in silence.
class RefusedInput : public testing::TestWithParam<Input> {};

bool says_any(const std::string &text, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

TEST_P(RefusedInput, SaysWhy) {
    const Input &in = GetParam();
    const std::string bytes = fwtest::read_file(in.path());
    fwtest::DeviceRoot root;
    std::string said;
    int r;
    if (in.target == "part_table") {
        root.write("/etc/parttab", bytes);
        part_info parts[PART_INFO_CAPACITY];
        uint32_t count = PART_INFO_CAPACITY;
        testing::internal::CaptureStderr();
        r = fw_get_part_info(parts, &count);
        said = testing::internal::GetCapturedStderr();
        if (r == 0 && count > 0) free_part_info(parts, count);
        if (r != 0) {
            EXPECT_TRUE(says_any(said, {"fw_get_part_info_with_pit: "})) << said;
        }
    } else if (in.target == "image_table") {
        root.write("/etc/imagetab", bytes);
        char *names[FW_MAX_IMAGES] = {};
        uint32_t count = FW_MAX_IMAGES;
        testing::internal::CaptureStderr();
        r = fw_get_image_info(names, &count);
        said = testing::internal::GetCapturedStderr();
        for (uint32_t i = 0; r == 0 && i < count; ++i) std::free(names[i]);
        if (r != 0) {
            EXPECT_TRUE(says_any(said, {"fw_get_image_info_with_fit: "})) << said;
        }
    } else {
        root.write("/mnt/mmc/pkg.bin", bytes);
        testing::internal::CaptureStderr();
        r = fw_verify_file("pkg.bin", nullptr, 1);
        said = testing::internal::GetCapturedStderr();
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
        EXPECT_EQ(r == 0, fwfuzz::package_is_sound(data, bytes.size(), nullptr, true)) << said;
        if (r != 0) {
            EXPECT_TRUE(says_any(said, {"read error! (", "num image invalid", "[MAGIC]", "[IMG-OFFSET]", "[IMG-SIZE]",
                                        "[IMG-MAGIC]", "[IMG-CRC32]"}))
                << said;
        }
    }
    EXPECT_TRUE(r == 0 || r == -1) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, RefusedInput,
    testing::ValuesIn(inputs_of({"part_table", "image_table", "package_info", "verify", "fwinfo"})), test_name);

TEST(FuzzCorpus, EveryTargetHasSeeds) {
    for (size_t i = 0; i < fwfuzz::kTargetCount; ++i) {
        const std::string dir = std::string(FW_SOURCE_DIR) + "/fuzz/corpus/" + fwfuzz::kTargets[i].name;
        EXPECT_FALSE(files_in(dir).empty()) << dir;
    }
}

}  // namespace
