// SPDX-License-Identifier: MIT
#include "tools/json.h"

#include <cstdio>

#include "package/printable_text.h"

namespace fwtool {

// Builds indented JSON by appending to out_ in call order. Each value method calls item for the
// separator, indent and key, then appends its value. first_ is a stack with one flag per open
// container: its size gives the indent, its top decides on a comma. Every end call must match an
// earlier begin, since it reads and pops that top.
std::string JsonWriter::quote(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t len = fw::utf8_char_length(p + i, text.size() - i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const unsigned cp = fw::utf8_code_point(p + i, len);
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (fw::is_control(cp)) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", cp);
                out += buf;
            } else {
                out.append(text, i, len);
            }
        }
        i += len;
    }
    return out + "\"";
}

// Walks text with the same length function as quote, so both agree on which bytes are lost; empty
// text is lossless.
bool JsonWriter::is_lossless(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, len; i < text.size(); i += len)
        if ((len = fw::utf8_char_length(p + i, text.size() - i)) == 0) return false;
    return true;
}

std::string JsonWriter::hex(const std::string &bytes) {
    std::string out;
    char buf[3];
    // The unsigned type matters: a signed 0x80 would widen to ffffff80 and be cut to "ff" by buf.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// At top level no separator is written. Inside two open containers, a second item gets a comma, a
// newline and four spaces. Array elements pass a null key.
void JsonWriter::item(const char *key) {
    if (!first_.empty()) {
        if (!first_.back()) out_ += ",";
        first_.back() = false;
        out_ += "\n" + std::string(first_.size() * 2, ' ');
    }
    if (key) out_ += quote(key) + ": ";
}

JsonWriter &JsonWriter::begin_object(const char *key) {
    item(key);
    out_ += "{";
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::end_object() {
    // Read before the pop, which leaves the parent's depth for the closing brace's indent; an
    // empty object stays "{}".
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) out_ += "\n" + std::string(first_.size() * 2, ' ');
    out_ += "}";
    return *this;
}

JsonWriter &JsonWriter::begin_array(const char *key) {
    item(key);
    out_ += "[";
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::end_array() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) out_ += "\n" + std::string(first_.size() * 2, ' ');
    out_ += "]";
    return *this;
}

JsonWriter &JsonWriter::string(const char *key, const std::string &value, bool add_hex) {
    item(key);
    out_ += quote(value);
    // An array element has no key to build the "_hex" name from, so it gets no such member.
    if (add_hex && key != nullptr && !is_lossless(value)) string_hex(key, value);
    return *this;
}

JsonWriter &JsonWriter::text_and_hex(const char *key, const std::string &value) {
    item(key);
    out_ += quote(value);
    return string_hex(key, value);
}

JsonWriter &JsonWriter::string_hex(const char *key, const std::string &value) {
    // key must not be null here, as a std::string is built from it; the temporary name lives until
    // item returns.
    item((std::string(key) + "_hex").c_str());
    out_ += quote(hex(value));
    return *this;
}

JsonWriter &JsonWriter::number(const char *key, long long value) {
    item(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::boolean(const char *key, bool value) {
    item(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::null(const char *key) {
    item(key);
    out_ += "null";
    return *this;
}

}  // namespace fwtool
