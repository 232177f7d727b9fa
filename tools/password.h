// SPDX-License-Identifier: MIT
// The password of an encrypted secret key, from the terminal (without
// echo), a file or an environment variable. Held in one fixed buffer that
// is wiped when the object goes; never printed.
#pragma once

#include <cstddef>
#include <string>

namespace fwtool {

class Password {
public:
    Password() = default;
    ~Password();
    Password(const Password &) = delete;
    Password &operator=(const Password &) = delete;

    // Each reads one line (its line end dropped); false with why in error.
    bool from_terminal(const std::string &prompt, std::string &error);
    bool from_file(const std::string &path, std::string &error);
    // The variable's value; the environment's copy is wiped too.
    bool from_environment(const std::string &name, std::string &error);

    // The password as the key parser takes it: a string made on demand
    // into storage that the caller wipes (see with()).
    template <class F>
    auto with(F &&use) const {
        std::string text;
        text.reserve(kMax);
        text.assign(buf_, size_);
        auto result = use(text);
        wipe(&text[0], text.size());
        return result;
    }

    static constexpr size_t kMax = 1024;

private:
    static void wipe(void *p, size_t n);
    bool take_line(const char *text, size_t n, const std::string &source, std::string &error);
    char buf_[kMax] = {};
    size_t size_ = 0;
};

}  // namespace fwtool
