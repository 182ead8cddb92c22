#pragma once

// Starting the installed launcher.

#include "base/result.h"
#include "install/install_path.h"

namespace zr::install {

// Starts the launcher in `folder`, with that folder as its working folder and no arguments,
// not tied to this process. Fails with "не удалось запустить лаунчер: ..." and the system's
// reason.
Result<void> start_launcher(const InstallFolder& folder);

} // namespace zr::install
