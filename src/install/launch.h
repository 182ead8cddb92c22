#pragma once

// Starting the installed launcher.

#include "base/result.h"

#include <string>

namespace zr::install {

// Starts the launcher in `install_path` (made absolute as the install made it), with that
// folder as its working folder and no arguments, not tied to this process. Fails with
// "не удалось запустить лаунчер: ..." and the system's reason, or with the install's own
// refusal of the path.
Result<void> start_launcher(const std::string& install_path);

} // namespace zr::install
