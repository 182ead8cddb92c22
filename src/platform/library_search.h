#pragma once

// Where the system looks for the libraries a program loads after it has started.

namespace zr::platform {

// Makes every library loaded from now on come from the system's own folder only, never from
// the program's folder or the current one, where anyone who could leave a file in a Downloads
// folder could plant one. The first act of every program's main. Nothing to do where the loader
// never searches the program's folder.
void restrict_library_search();

} // namespace zr::platform
