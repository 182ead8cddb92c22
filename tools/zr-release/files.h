#pragma once

// The files the publisher's commands read, with the error texts that name them.

#include "base/result.h"
#include "ed25519_key.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr::publisher {

// The whole of the file at `path`.
Result<std::vector<std::uint8_t>> read_file(const std::string& path);

// The Ed25519 private key in the PEM file at `path`, warning on standard error when other
// users can read it.
Result<Ed25519Key> read_private_key(const std::string& path);

} // namespace zr::publisher
