#include "tools/json.h"

#include <cstdio>

namespace fwtool {

std::string JsonWriter::quote(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // Bytes that are not text (a package name need not be UTF-8)
            // are kept as their Latin-1 code points, so the JSON stays valid.
            if (u < 0x20 || u >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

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

JsonWriter &JsonWriter::string(const char *key, const std::string &value) {
    item(key);
    out_ += quote(value);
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
