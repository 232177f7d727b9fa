// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fwupgrade.h"

namespace {

struct FieldsCase {
    const char *line;
    int max;
    std::vector<std::string> fields;
};

// Feeds text to split_fields through a memory stream; returns each call's
// fields until the end (-1).
std::vector<std::vector<std::string>> split_all(const std::string &text, int size, int max) {
    FILE *f = ::fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    std::vector<char> buf(size);
    std::vector<char *> fields(max);
    std::vector<std::vector<std::string>> lines;
    int n;
    while ((n = split_fields(f, buf.data(), size, fields.data(), max)) >= 0) {
        lines.emplace_back(fields.begin(), fields.begin() + n);
        for (int i = n; i < max; ++i) EXPECT_EQ(fields[i], nullptr);
    }
    std::fclose(f);
    return lines;
}

TEST(SplitFieldsTest, SplitsOnWhiteSpaceAndStopsAtComments) {
    const FieldsCase cases[] = {
        {"a b c\n", 10, {"a", "b", "c"}},
        {"  \t a\tb  \r\n", 10, {"a", "b"}},
        {"a b #x y\n", 10, {"a", "b"}},
        {"a#b c\n", 10, {"a#b", "c"}},
        {"#comment a b\n", 10, {}},
        {" \t \n", 10, {}},
        {"one two three\n", 2, {"one", "two"}},
        {"last-line-without-newline", 10, {"last-line-without-newline"}},
    };
    for (const FieldsCase &c : cases) {
        auto lines = split_all(c.line, 1024, c.max);
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0], c.fields) << c.line;
    }
}

TEST(SplitFieldsTest, EndOfFileIsMinusOne) { EXPECT_TRUE(split_all("", 1024, 10).empty()); }

TEST(SplitFieldsTest, LongLineComesBackInPieces) {
    // A 16-byte buffer takes 15 characters at a time.
    auto lines = split_all("aaaaaaaaaa bbbbbbbbbb\n", 16, 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"aaaaaaaaaa", "bbbb"}));
    EXPECT_EQ(lines[1], (std::vector<std::string>{"bbbbbb"}));
}

TEST(SplitFieldsTest, OneByteBufferReadsNoLineInsteadOfAnEndlessEmptyOne) {
    // fgets into one byte returns an empty line without reading anything,
    // also at the end of the file; the reader's loop must still end.
    EXPECT_TRUE(split_all("", 1, 10).empty());
    EXPECT_TRUE(split_all("a b\n", 1, 10).empty());
    char byte = 'x';
    char *fields[2] = {&byte, &byte};
    FILE *f = ::fmemopen(const_cast<char *>("a b\n"), 4, "r");
    EXPECT_EQ(split_fields(f, &byte, 1, fields, 2), -1);
    EXPECT_EQ(byte, '\0');
    EXPECT_EQ(fields[0], nullptr);
    std::fclose(f);
}

}  // namespace
