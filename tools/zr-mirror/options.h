#pragma once

// What one zr-mirror process serves and how, as its command line gives it.

#include "faults.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zr::mirror {

struct Options {
    std::string folder;
    std::uint16_t port{};
    std::string cert;
    std::string key;
    std::optional<Fault> every_path;
    std::map<std::string, Fault, std::less<>> by_path;
    bool verbose{};
};

} // namespace zr::mirror
