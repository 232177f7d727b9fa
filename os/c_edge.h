// SPDX-License-Identifier: MIT
// The C edge: every exported function runs its body through c_edge, so
// nothing thrown inside (std::bad_alloc above all, from a path or a command
// line) reaches a C caller, which could not catch it. The function returns
// its failure value instead and says why in one line on stderr.
#pragma once

#include <type_traits>
#include <utility>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace fw {

// "FUNCTION(): failed: CAUSE \n" on stderr for the exception being handled
// (out of memory, the exception's own text, or "unknown exception"). Only
// called inside a catch block; allocates nothing.
void report_escaped_exception(const char *function) noexcept;

// body()'s result, or failure when body throws.
template <class F>
std::invoke_result_t<F &> c_edge(const char *function, std::invoke_result_t<F &> failure, F &&body) {
    try {
        return body();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind &) {
        throw;  // a cancelled thread must go on unwinding
#endif
    } catch (...) {
        report_escaped_exception(function);
        return failure;
    }
}

// The same for a function that returns nothing.
template <class F>
void c_edge(const char *function, F &&body) {
    try {
        body();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind &) {
        throw;
#endif
    } catch (...) {
        report_escaped_exception(function);
    }
}

}  // namespace fw
