// SPDX-License-Identifier: MIT
// A small JSON writer for the reports that scripts read (--json): objects,
// arrays, strings (escaped), numbers and booleans, written in order.
//
// Strings are the text as it is where it is UTF-8; control characters are
// JSON's escapes (\n, \u001b, \u0085, ...); each byte that is no part of a
// well-formed UTF-8 character is U+FFFD. A member whose string lost bytes
// that way is followed by "<name>_hex", the raw bytes in lower-case hex,
// so a reader can always get the bytes back (docs/json.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwtool {

class JsonWriter {
public:
    JsonWriter &begin_object(const char *key = nullptr);
    JsonWriter &end_object();
    JsonWriter &begin_array(const char *key = nullptr);
    JsonWriter &end_array();
    // add_hex false: the caller writes "<key>_hex" itself.
    JsonWriter &string(const char *key, const std::string &value, bool add_hex = true);
    // The member and, always, "<key>_hex" with its bytes: for texts that a
    // reader may need byte for byte (a package header's fields).
    JsonWriter &text_and_hex(const char *key, const std::string &value);
    JsonWriter &number(const char *key, long long value);
    JsonWriter &boolean(const char *key, bool value);
    JsonWriter &null(const char *key);
    // The text so far; whole once every object and array is ended.
    std::string text() const { return out_ + "\n"; }

    static std::string quote(const std::string &text);
    // True when quote keeps every byte of text.
    static bool is_lossless(const std::string &text);
    static std::string hex(const std::string &bytes);

private:
    void item(const char *key);
    JsonWriter &string_hex(const char *key, const std::string &value);
    std::string out_;
    std::vector<bool> first_;  // per open container: no item written yet
};

}  // namespace fwtool
