// SPDX-License-Identifier: MIT
// The bash completion of the workstation tools: the script parses, and
// sourced into bash its functions offer the words each tool takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "os/shell.h"
#include "support/device_root.h"
#include "support/run_program.h"

namespace {

const std::string kScript = std::string(FW_SOURCE_DIR) + "/completion/fwupgrade.bash";

// The completions bash offers for the words, the last one being completed,
// one a line, sorted.
// The build's fwsim is first on PATH: the completion asks it for its layouts.
std::string complete(const std::string &words, const std::string &cwd = "/") {
    const std::string path = std::string(FW_BINARY_DIR) + "/sim:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    const std::string script = "PATH=" + fw::shell_quote(path.c_str()) + "; source " +
                               fw::shell_quote(kScript.c_str()) + "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _${COMP_WORDS[0]}; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    return fwtest::run_program("cd " + fw::shell_quote(cwd.c_str()) + " && bash -c " + fw::shell_quote(script.c_str()) +
                               " 2>&1")
        .out;
}

TEST(Completion, ScriptParsesAndDefinesEveryTool) {
    if (!fwtest::have_program("bash")) GTEST_SKIP() << "bash is not installed";
    EXPECT_EQ(fwtest::run_program("bash -n " + fw::shell_quote(kScript.c_str()) + " 2>&1").status, 0);
    EXPECT_EQ(fwtest::run_program("bash -c 'source " + kScript + "; complete -p fwpack fwinfo fwsim fwpicture'").out,
              "complete -F _fwpack fwpack\ncomplete -F _fwinfo fwinfo\ncomplete -F _fwsim fwsim\n"
              "complete -F _fwpicture fwpicture\n");
}

TEST(Completion, OffersTheWordsEachToolTakes) {
    if (!fwtest::have_program("bash")) GTEST_SKIP() << "bash is not installed";
    const struct {
        const char *words;
        const char *offered;
    } rows[] = {
        {"fwpack --magic ''", "KLV3\nZEF\n"},
        {"fwpack --ma", "--magic\n--manifest\n"},
        {"fwinfo --p", "--progress\n--project\n"},
        {"fwpicture ''", "--help\n--version\nto-png\nto-raw\n"},
        {"fwpicture to-raw --order a", "abgr\nargb\n"},
        {"fwsim ''", "--help\n--list-layouts\n--version\nimagetab\njudge\nrecovery\nsweep\nupgrade\n"},
        {"fwsim judge --", "--before\n--json\n--layout\n--package\n--recovery\n"},
        {"fwsim sweep ''", "recovery\nresume\nupgrade\n"},
        {"fwsim sweep resume --c", "--compress\n--cut\n"},
        {"fwsim sweep upgrade --c", "--compress\n"},
        {"fwsim sweep upgrade --t", "--tears\n--torn\n--trust\n"},
                {"fwsim sweep upgrade --f", "--fail-on\n--fault\n"},
        {"fwsim sweep upgrade --fail-on b", "bricked\n"},
        {"fwsim sweep recovery --fault no", "no-card\nno-imagetab\n"},
        {"fwsim upgrade --c", "--compress\n--cut\n"},
        {"fwsim imagetab --layout ''", "emmc\nnand\n"},
        {"fwsim sweep upgrade --layout n", "nand\n"},
        // Only the faults that act on the command.
        {"fwsim upgrade --fault ''",
         "boot0-missing\nboot0-unreadable\ncard-unmountable\nfail=\nno-imagetab\nshort-package\nshort-package=\nswap-package=\n"
         "time-limit=\nunmountable=\n"},
        {"fwsim recovery --fault c", "card-late=\ncard-unmountable\n"},
        {"fwsim upgrade --pic", "--picture-order\n--pictures\n"},
        {"fwsim upgrade --pro", "--project\n"},
        {"fwsim upgrade --co", "--compress\n"},
        {"fwsim recovery --c", "--cut\n"},  // --compress belongs to the upgrade
        {"fwpack --pa", "--password-env\n--password-file\n"},
        {"fwpack --s", "--security-version\n--sign\n"},
        {"fwinfo --k", "--key\n"},
        {"fwsim upgrade --tr", "--trust\n"},
        {"fw_upgrader --", "--check\n--help\n--project\n--version\n"},
        {"fw_upgrader --c", "--check\n"},
        // --compress P=M: the layout's raw and ext4 partitions, then the
        // compressions fwsim takes.
        {"fwsim upgrade --compress ''", "bootloader=\nopt=\npcache=\nplatform=\nsnapshot=\nuImage=\n"},
        {"fwsim upgrade --compress p", "pcache=\nplatform=\n"},
        {"fwsim upgrade --compress platform=", "platform=gzip\nplatform=lzo\n"},
        {"fwsim upgrade --compress platform=g", "platform=gzip\n"},
        {"fwsim upgrade --layout nand --compress ''", "\n"},
        // The same as bash splits the word at '='.
        {"fwsim upgrade --compress platform =", "gzip\nlzo\n"},
        {"fwsim upgrade --compress platform = l", "lzo\n"},
    };
    // The layouts come from fwsim itself, when it is built.
    const bool have_fwsim = ::access((std::string(FW_BINARY_DIR) + "/sim/fwsim").c_str(), X_OK) == 0;
    for (const auto &row : rows) {
        if (have_fwsim || std::string(row.words).find("--layout") == std::string::npos) {
            EXPECT_EQ(complete(row.words), row.offered) << row.words;
        }
    }

    // Files where a file goes, directories where a directory does.
    const std::string dir = fwtest::make_temp_dir("completion");
    fwtest::write_file(dir + "/pkg.bin", "x");
    ::mkdir((dir + "/pictures").c_str(), 0700);
    EXPECT_EQ(complete("fwinfo p", dir), "pictures\npkg.bin\n");
    EXPECT_EQ(complete("fwsim recovery --pictures p", dir), "pictures\n");
    fwtest::remove_tree(dir);
}

}  // namespace
