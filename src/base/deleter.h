#pragma once

// The owner of a C library's handle: a std::unique_ptr whose deleter is the library's own
// release function, named once where the owner is declared.

#include <memory>

namespace zr {

// Hands a pointer to `Release`; std::unique_ptr never passes it a null one.
template <auto Release> struct Deleter {
    template <typename T> void operator()(T* pointer) const noexcept {
        static_cast<void>(Release(pointer));
    }
};

// Owns a `T` that `Release` gives back, e.g. Owned<CURL, curl_easy_cleanup>.
template <typename T, auto Release> using Owned = std::unique_ptr<T, Deleter<Release>>;

} // namespace zr
