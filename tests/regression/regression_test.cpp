// Every seed of the fuzz corpora (fuzz/corpus/<target>/) and every input a
// fuzz run once found at fault (tests/regression/<target>/) through the
// same harness as the fuzz target, under a device root: no crash, no leak
// (under the sanitizer builds) and a sane answer, e.g. never a passed
// verification for a package that cannot be sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "support/device_root.h"

namespace {

struct Input {
    std::string target;
    std::string path;
    std::string label;  // for the test name
};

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

std::vector<Input> all_inputs() {
    std::vector<Input> inputs;
    for (size_t i = 0; i < fwfuzz::kTargetCount; ++i) {
        const std::string target = fwfuzz::kTargets[i].name;
        const struct {
            std::string dir;
            const char *kind;
        } folders[] = {{std::string(FW_SOURCE_DIR) + "/fuzz/corpus/" + target, "seed"},
                       {std::string(FW_SOURCE_DIR) + "/tests/regression/" + target, "finding"}};
        for (const auto &folder : folders)
            for (const std::string &name : files_in(folder.dir))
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
    const std::string bytes = fwtest::read_file(in.path);
    fwtest::DeviceRoot root;
    // The module's messages are no part of the verdict here.
    testing::internal::CaptureStderr();
    const std::string verdict =
        target->run(root.dir(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(verdict, "") << in.path;
    // The harnesses start no command and mount nothing.
    for (const std::string &call : root.os.calls) EXPECT_EQ(call.rfind("mount(", 0), std::string::npos) << call;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzInput, testing::ValuesIn(all_inputs()), test_name);

TEST(FuzzCorpus, EveryTargetHasSeeds) {
    for (size_t i = 0; i < fwfuzz::kTargetCount; ++i) {
        const std::string dir = std::string(FW_SOURCE_DIR) + "/fuzz/corpus/" + fwfuzz::kTargets[i].name;
        EXPECT_FALSE(files_in(dir).empty()) << dir;
    }
}

}  // namespace
