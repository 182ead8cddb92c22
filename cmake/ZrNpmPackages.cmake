# cmake -DNPM=<npm> -DUI=<page project folder> -P ZrNpmPackages.cmake
#
# Installs the page project's npm packages exactly as its lock file lists them (npm ci) when
# they are missing or older than the lock file, so that a fresh clone builds with the plain
# CMake commands. npm rewrites node_modules/.package-lock.json on every install, which makes
# it the install's timestamp; scripts/setup uses the same test.
if(NOT NPM OR NOT UI)
  message(FATAL_ERROR "ZrNpmPackages.cmake needs -DNPM=<npm> and -DUI=<folder>")
endif()
set(lock ${UI}/package-lock.json)
set(installed ${UI}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND NOT ${lock} IS_NEWER_THAN ${installed})
  return()
endif()
message(STATUS "Installing the page's npm packages from ${lock} (npm ci)")
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci in ${UI} failed (${result}); the page cannot be built without its packages")
endif()
# npm keeps the lock file's entries but not always a newer time than a lock file just written.
file(TOUCH ${installed})
