// SPDX-License-Identifier: MIT
// fwpicture, run as a user runs it: conversions both ways, usage errors and
// the outputs it refuses to write.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "os/shell.h"
#include "support/device_root.h"
#include "support/run_program.h"

namespace {

// Runs the built fwpicture through the shell on small sets of files in a temporary directory and
// checks exit status, messages and the files left behind. Raw pictures have one fixed size, 720 *
// 480 * 4 = 1382400 bytes, and raw_picture makes one with a known pattern. The conversion tests
// take it to PNG and back and expect identical bytes, once through files for each byte order and
// once through a pipe. The other tests expect status 2 for a usage error and 1 for a refused file.
constexpr size_t kRawBytes = 720 * 480 * 4;

class Fwpicture : public testing::Test {
protected:
    void SetUp() override {
        if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpicture not built (FW_BUILD_TOOLS=OFF)";
        // cannot_start gives the reason as text, and an empty string means the tool can run.
        if (std::string why = fwtest::cannot_start(tool); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override { fwtest::remove_tree(dir); }

    // Runs fwpicture with the arguments (already quoted), in dir, stderr kept.
    fwtest::ProgramRun run(const std::string &args) {
        // Standard error is merged into the captured output, so r.out holds the messages too.
        // Standard input is empty, so a tool that tried to read it would get end of file instead
        // of waiting.
        return fwtest::run_program("cd " + q(dir) + " && " + q(tool) + " " + args + " 2>&1 </dev/null");
    }
    static std::string q(const std::string &s) { return fw::shell_quote(s.c_str()); }
    // A raw picture with opaque pixels (alpha at byte alpha_at of each)
    // that differ from each other.
    std::string raw_picture(const std::string &name, size_t alpha_at = 3) {
        std::string raw(kRawBytes, '\0');
        // The value is cut to a byte: i = 14 gives 14 / 7 + 14 % 4 = 4, and i = 1792 gives 256,
        // stored as 0. Within a pixel the sum grows with each byte, so its three colour bytes
        // differ and two swapped channels would show up in a comparison.
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = i % 4 == alpha_at ? char(0xFF) : char(i / 7 + i % 4);
        fwtest::write_file(dir + "/" + name, raw);
        return raw;
    }

    std::string tool = std::string(FW_BINARY_DIR) + "/tools/fwpicture";
    std::string dir = fwtest::make_temp_dir("fwpicture");
};

TEST_F(Fwpicture, RawToPngAndBackGivesTheSameBytesInEachOrder) {
    for (const char *order : {"bgra", "rgba", "argb", "abgr"}) {
        SCOPED_TRACE(order);
        // argb and abgr hold alpha in byte 0 of a pixel, the other two orders in byte 3. The
        // opaque byte has to follow the order being tested.
        const std::string raw = raw_picture("in.raw", order[0] == 'a' ? 0 : 3);
        ASSERT_EQ(run(std::string("to-png --order ") + order + " in.raw out.png").status, 0);
        // The eight bytes are the PNG signature, so the output is known to be a PNG before it is
        // converted back.
        EXPECT_EQ(fwtest::read_file(dir + "/out.png").compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        fwtest::ProgramRun r = run(std::string("to-raw --order ") + order + " out.png back.raw");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fwtest::read_file(dir + "/back.raw") == raw);
    }
}

TEST_F(Fwpicture, UsageErrorsAreOneLineAndThePointerToHelp) {
    raw_picture("in.raw");
    // The files a.png, b.raw and c.raw do not exist; the row still expects the complaint about
    // three files, so arguments are counted before any is opened.
    const struct {
        const char *args;
        const char *line;
    } rows[] = {
        {"", "no command given"},
        {"convert in.raw out.png", "unknown command 'convert'"},
        {"to-png --scale in.raw out.png", "unknown option --scale"},
        {"to-png --order rgb in.raw out.png", "order 'rgb' is not one of bgra, rgba, argb or abgr"},
        {"to-png --order", "--order needs a value"},
        {"to-png in.raw", "to-png takes an input and an output file (1 given)"},
        {"to-raw a.png b.raw c.raw", "to-raw takes an input and an output file (3 given)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        fwtest::ProgramRun r = run(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, std::string("fwpicture: ") + row.line + "\nTry 'fwpicture --help'.\n");
    }
}

TEST_F(Fwpicture, RefusesAnOutputThatIsItsInput) {
    const std::string raw = raw_picture("in.raw");
    // A hard link is the same file under an unrelated name, which comparing path text would miss.
    ASSERT_EQ(::link((dir + "/in.raw").c_str(), (dir + "/link.raw").c_str()), 0);
    for (const char *out : {"in.raw", "./in.raw", "link.raw"}) {
        SCOPED_TRACE(out);
        fwtest::ProgramRun r = run(std::string("to-png in.raw ") + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("fwpicture: ") + out + " is the input; the output must be another file\n");
        // Checked after each spelling, since a run that opened its output for writing would have
        // cut the input short.
        EXPECT_TRUE(fwtest::read_file(dir + "/in.raw") == raw);
    }
}

TEST_F(Fwpicture, RefusedInputsLeaveNoOutput) {
    fwtest::write_file(dir + "/short.raw", std::string(1000, 'x'));
    fwtest::write_file(dir + "/text.png", "not a picture\n");
    const struct {
        const char *args;
        const char *message;
    } rows[] = {
        {"to-png short.raw out", "short.raw: 1000 bytes; a raw picture (720 x 480, 4 bytes a pixel) is 1382400 bytes"},
        {"to-raw text.png out", "text.png: not a readable PNG file: Not a PNG file"},
        {"to-raw missing.png out", "cannot open missing.png: No such file or directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        fwtest::ProgramRun r = run(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("fwpicture: ") + row.message + "\n");
        // The rows share the output name, so it is checked after each run; a file left by one row
        // would also fail the later ones.
        EXPECT_NE(::access((dir + "/out").c_str(), F_OK), 0) << "no output written";
    }
}

}  // namespace

namespace {

// "-" is standard input as IN and standard output as OUT, so a picture can
// go through a pipe both ways.
TEST_F(Fwpicture, DashReadsStandardInputAndWritesStandardOutput) {
    const std::string raw = raw_picture("in.raw");
    // The shell groups this as cd, then the two-tool pipeline, then cmp. The pipeline's status is
    // that of to-raw, and cmp runs only when that is 0, so status 0 means the whole chain ended
    // with equal files.
    const fwtest::ProgramRun r = fwtest::run_program("cd " + q(dir) + " && " + q(tool) + " to-png - - < in.raw | " +
                                                     q(tool) + " to-raw - back.raw && cmp in.raw back.raw");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fwtest::read_file(dir + "/back.raw") == raw);
    EXPECT_EQ(::access((dir + "/-").c_str(), F_OK), -1) << "no file named -";
    // A short picture on standard input is refused as a short file is.
    const fwtest::ProgramRun short_in = fwtest::run_program("printf abc | " + q(tool) + " to-png - - 2>&1 >/dev/null");
    EXPECT_EQ(short_in.status, 1);
    EXPECT_NE(short_in.out.find("3 bytes; a raw picture"), std::string::npos) << short_in.out;
}

}  // namespace
