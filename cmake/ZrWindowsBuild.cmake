# The Windows build: what has been ported so far, cross-compiled with mingw-w64 and tested
# under Wine. Included by the top-level CMakeLists.txt instead of the Linux module list, so that
# each module joins here once its Windows units exist. Not yet built on Windows: the assets and
# the window; the host tools (zr-mirror, zr-release, asset-gen) run natively.

# Every Windows unit calls the wide-character API explicitly; these keep the headers lean
# and make the Windows 10 declarations (FileRenameInfoEx, the handle list) visible.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00)

find_package(Threads REQUIRED)

# The header-only libraries are Debian's, which live in the host's /usr/include. That folder
# must not be searched as a whole, so each library gets a folder of its own holding only its
# headers.
function(zr_host_headers target)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  string(REPLACE "::" "-" name ${target})
  set(folder ${CMAKE_BINARY_DIR}/host-headers/${name})
  file(MAKE_DIRECTORY ${folder})
  foreach(dir IN LISTS ARG_DIRS)
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${folder}/${dir} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${folder}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${folder})
endfunction()
zr_host_headers(tl::expected DIRS tl)
zr_host_headers(nlohmann_json::nlohmann_json DIRS nlohmann)

# Windows has no Ed25519 of its own: the cryptography is libgcrypt, linked statically.
set(ZR_CRYPTO "gcrypt" CACHE STRING "Cryptography library behind crypto.h: openssl or gcrypt" FORCE)

add_subdirectory(src/base)
add_subdirectory(src/platform)
add_subdirectory(src/crypto)
add_subdirectory(src/bridge)
# The release engine, on WinHTTP.
add_subdirectory(src/release)
# Installation and launch: the launcher file, settings, the PowerShell shortcut, launch.
add_subdirectory(src/install)
# The command table and zr-headless.exe, which carries a manifest and a version resource.
enable_language(RC)
add_subdirectory(src/app)
add_subdirectory(tools/zr-headless)

if(ZR_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(gtest_target gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${gtest_target})
      add_library(GTest::${gtest_target} ALIAS ${gtest_target})
    endif()
  endforeach()
  include(GoogleTest)
  include(ZrMirrorBroker)
  zr_mirror_broker_fixture()
  add_subdirectory(tests/base)
  add_subdirectory(tests/platform)
  add_subdirectory(tests/crypto)
  add_subdirectory(tests/bridge)
  add_subdirectory(tests/release)
  add_subdirectory(tests/install)
  add_subdirectory(tests/app)
endif()
