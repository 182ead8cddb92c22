#pragma once

// zr-release's four commands, one unit each. Each writes its report and its errors itself and
// answers the process's exit status.

#include "release/http_client.h"
#include "release/mirrors.h"

#include <string>

namespace zr::publisher {

// Makes a release key: the private key into the new file `out`, the public key on standard
// output.
int keygen(const std::string& out);

// Prints the release manifest of `launcher`, signed with the private key in `key_path`.
int sign(const std::string& key_path, const std::string& version, const std::string& launcher);

// Says whether the installer built with `public_key` accepts the manifest and the launcher.
int verify(const std::string& public_key, const std::string& manifest_path,
           const std::string& launcher);

// Reads the release from each mirror as the installer does and reports what it would conclude.
int audit(const std::string& public_key, const release::MirrorList& mirrors,
          const release::ClientSettings& settings);

} // namespace zr::publisher
