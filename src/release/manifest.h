#pragma once

// The release manifest "zarnith-launcher.json": what the mirrors say the current launcher
// build is, and the record's JSON form for the page.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zr::release {

struct Release {
    std::string version;   // shown by the page, never interpreted
    std::uint64_t size{};  // bytes; the download's divisor when no length is stated
    std::string signature; // Base64 of the Ed25519 signature over the file's SHA-256
};

// Reads a manifest body: UTF-8 JSON, white space around the value allowed and nothing else
// (a byte-order mark is not white space); an object with the keys version, size and
// signature in any order, or an array of exactly those three values in that order. size is
// a plain unsigned 64-bit integer (no sign, fraction or exponent). Other keys are ignored
// whatever their value; any key given twice makes the body unreadable. nullopt when
// unreadable.
std::optional<Release> parse_manifest(std::string_view body);

// {"version":…,"size":…,"signature":…}, keys in that order.
nlohmann::ordered_json release_to_json(const Release& release);

} // namespace zr::release
