// SPDX-License-Identifier: MIT
// The module's progress display as fwsim passes a program's stream on: all
// of it on a terminal, and a line break once it stops; none of it on a pipe,
// nor the line break that ended it. However the stream is cut into reads.
#include <gtest/gtest.h>

#include "sim/run/progress_filter.h"

namespace {

using fwsim::ProgressFilter;

struct Case {
    const char *what;
    const char *stream;
    const char *pipe;      // what a pipe gets
    const char *terminal;  // what a terminal gets
};

const Case kCases[] = {
    {"a display ended by the upgrader's line break",
     "micom_updater progress 1\n[PROGRESS] : [  1] \r[PROGRESS] : [100] \r\n====\n", "micom_updater progress 1\n====\n",
     "micom_updater progress 1\n[PROGRESS] : [  1] \r[PROGRESS] : [100] \r\n====\n"},
    {"a display the stream leaves open", "a\n[PROGRESS] : [ 50] \r", "a\n", "a\n[PROGRESS] : [ 50] \r\n"},
    {"a refusal right after the display", "[PROGRESS] : [  3] \r0: [IMG-CRC32] Set: 0x1, Fw: 0x2 \n\n",
     "0: [IMG-CRC32] Set: 0x1, Fw: 0x2 \n\n", "[PROGRESS] : [  3] \r0: [IMG-CRC32] Set: 0x1, Fw: 0x2 \n\n"},
    {"a blank line without a display", "x\n\ny\n", "x\n\ny\n", "x\n\ny\n"},
    {"text that only begins like a step", "[PROGRESS] : [abc] \r\n[PROGRESS] x\n[PROGRESS] : [  7]",
     "[PROGRESS] : [abc] \r\n[PROGRESS] x\n[PROGRESS] : [  7]",
     "[PROGRESS] : [abc] \r\n[PROGRESS] x\n[PROGRESS] : [  7]"},
};

// The stream through a filter, in two reads cut at cut.
std::string through(bool terminal, const std::string &stream, size_t cut) {
    ProgressFilter f(terminal);
    std::string out = f.take(stream.data(), cut);
    out += f.take(stream.data() + cut, stream.size() - cut);
    return out + f.finish();
}

TEST(ProgressFilterTest, ATerminalGetsTheDisplayEndedByALineBreakAPipeNoneOfIt) {
    for (const Case &c : kCases) {
        const std::string stream = c.stream;
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
            EXPECT_EQ(through(false, stream, cut), c.pipe);
            EXPECT_EQ(through(true, stream, cut), c.terminal);
        }
        EXPECT_EQ(fwsim::without_progress(stream), c.pipe) << c.what;
    }
}

// Another stream's text for the same terminal closes an open display; the
// program's own line break after it is then not doubled.
TEST(ProgressFilterTest, AnOpenDisplayIsClosedBeforeAnotherStreamsTextAndNotTwice) {
    ProgressFilter err(true);
    EXPECT_EQ(err.take("[PROGRESS] : [ 10] \r", 20), "[PROGRESS] : [ 10] \r");
    EXPECT_TRUE(err.display_open());
    EXPECT_EQ(err.close_display(), "\n");
    EXPECT_EQ(err.close_display(), "");
    EXPECT_EQ(err.take("\nnext\n", 6), "next\n");
    EXPECT_EQ(err.finish(), "");

    ProgressFilter pipe(false);
    pipe.take("[PROGRESS] : [ 10] \r", 20);
    EXPECT_FALSE(pipe.display_open());
    EXPECT_EQ(pipe.close_display(), "");
}

}  // namespace
