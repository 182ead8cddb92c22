#pragma once

// Errors are values. A failing operation builds the complete text the user will see,
// once, where the failure happens; callers pass it on unchanged and never add a prefix.

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace zr {

template <typename T> using Result = tl::expected<T, std::string>;

// The failure branch of a Result: `return fail("не удалось ...: " + reason);`
inline tl::unexpected<std::string> fail(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

} // namespace zr

// Evaluates a Result-valued expression; on failure returns its text from the enclosing
// function, otherwise yields the value. Uses a GNU statement expression (GCC and Clang);
// __extension__ keeps -Wpedantic quiet about it.
#define TRY(expression)                                                                            \
    __extension__({                                                                                \
        auto zr_try_result_ = (expression);                                                        \
        if (!zr_try_result_)                                                                       \
            return ::zr::fail(std::move(zr_try_result_).error());                                  \
        std::move(zr_try_result_).value();                                                         \
    })

// The same for Result<void>, which has no value to yield.
#define TRY_VOID(expression)                                                                       \
    do {                                                                                           \
        auto zr_try_result_ = (expression);                                                        \
        if (!zr_try_result_)                                                                       \
            return ::zr::fail(std::move(zr_try_result_).error());                                  \
    } while (false)
