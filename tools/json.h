// A small JSON writer for the reports that scripts read (--json): objects,
// arrays, strings (escaped), numbers and booleans, written in order.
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
    JsonWriter &string(const char *key, const std::string &value);
    JsonWriter &number(const char *key, long long value);
    JsonWriter &boolean(const char *key, bool value);
    JsonWriter &null(const char *key);
    // The text so far; whole once every object and array is ended.
    std::string text() const { return out_ + "\n"; }

    static std::string quote(const std::string &text);

private:
    void item(const char *key);
    std::string out_;
    std::vector<bool> first_;  // per open container: no item written yet
};

}  // namespace fwtool
