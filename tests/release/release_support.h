#pragma once

// Test support for the release engine: published release folders for zr-mirror (signed with
// support/crypto_support.h), throw-away PKI folders.

#include "release/manifest.h"
#include "support/crypto_support.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zr::test {

// Writes FOLDER/dl/ZarnithRemake.exe and FOLDER/dl/zarnith-launcher.json for `file`, signed
// with `key`; answers the Release in the manifest.
release::Release publish(const std::filesystem::path& folder, std::span<const std::uint8_t> file,
                         const SigningKey& key, const std::string& version = "1.0.0");

// Writes a manifest (any text) as FOLDER/dl/zarnith-launcher.json.
void write_manifest(const std::filesystem::path& folder, const std::string& body);

// A throw-away CA and 127.0.0.1 server certificate in `folder` (ca.pem, server.pem,
// server.key), made by scripts/make-pki.
void make_pki(const std::filesystem::path& folder);

// A loopback port nothing listens on, held for the rest of the test program.
int closed_port();

} // namespace zr::test
