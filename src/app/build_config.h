#pragma once

// The installer's build-time configuration: where releases come from and which key they
// must be signed with. Nothing here is read at run time.

#include <array>
#include <string_view>

namespace zr::app {

struct BuildConfig {
    // The three mirror base addresses (scheme, host, "/dl"), tried in this order.
    std::array<std::string_view, 3> mirrors;
    // The release public key: 44 characters of standard Base64.
    std::string_view release_public_key;
    // A PEM file of CA certificates to trust instead of the system store; empty for the system
    // store.
    std::string_view ca_bundle;
    // The program's version, "major.minor.patch", from the project's one version number.
    std::string_view version;
};

// The configuration this executable was built with.
const BuildConfig& build_config();

} // namespace zr::app
