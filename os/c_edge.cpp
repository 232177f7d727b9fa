// SPDX-License-Identifier: MIT
#include "os/c_edge.h"

#include <cstdio>
#include <exception>
#include <new>

namespace fw {
namespace {

// Names the exception in flight by rethrowing it and matching its type, then prints one line on
// stderr.
void say(const char *function, const char *cause) { std::fprintf(stderr, "%s(): failed: %s \n", function, cause); }

}  // namespace

void report_escaped_exception(const char *function) noexcept {
    try {
        // With no exception being handled, this bare throw would call std::terminate.
        throw;
    } catch (const std::bad_alloc &) {
        say(function, "out of memory");
    } catch (const std::exception &e) {
        say(function, e.what());
    } catch (...) {
        say(function, "unknown exception");
    }
}

}  // namespace fw
