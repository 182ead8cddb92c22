# What the Windows build, cross-compiled with mingw-w64 and tested under Wine, builds on: the
# compile definitions, the libraries from pinned sources and host headers, the native tools it
# runs on the build machine (ZrHostTools.cmake), and GoogleTest. Included by the top-level CMakeLists.txt in place of
# the Linux packages; the module list after it is the same for both systems.

# Every Windows unit calls the wide-character API explicitly; these keep the headers lean
# and make the Windows 10 declarations (FileRenameInfoEx, the handle list) visible.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00)

find_package(Threads REQUIRED)
# Only the system's known DLLs are imported at start-up; the rest are delay-loaded.
include(ZrDelayImports)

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

# Source packages fetched by scripts/fetch-deps (pinned in scripts/deps.lock) into build/deps.
function(zr_pinned_version name out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/deps.lock lines REGEX "^${name} ")
  if(NOT lines)
    message(FATAL_ERROR "scripts/deps.lock pins no ${name}")
  endif()
  string(REGEX REPLACE "^${name} +([^ ]+) .*$" "\\1" version "${lines}")
  set(${out} ${version} PARENT_SCOPE)
endfunction()
set(ZR_DEPS_DIR ${CMAKE_SOURCE_DIR}/build/deps CACHE PATH "Where scripts/fetch-deps unpacks")

# The WebView2 SDK's header, a system header so that the project's warnings stay off it. It
# includes "EventToken.h", which mingw spells eventtoken.h: a one-line header of ours in the
# build tree bridges the two.
zr_pinned_version(webview2 zr_webview2_version)
set(ZR_WEBVIEW2_SDK ${ZR_DEPS_DIR}/webview2-${zr_webview2_version})
if(NOT EXISTS ${ZR_WEBVIEW2_SDK}/WebView2.h)
  message(FATAL_ERROR "${ZR_WEBVIEW2_SDK}/WebView2.h is missing: run scripts/setup")
endif()
set(zr_webview2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
file(WRITE ${zr_webview2_compat}/EventToken.h "#include <eventtoken.h>\n")
add_library(WebView2::sdk INTERFACE IMPORTED GLOBAL)
set_target_properties(WebView2::sdk PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZR_WEBVIEW2_SDK};${zr_webview2_compat}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ZR_WEBVIEW2_SDK};${zr_webview2_compat}")
# The runtime version this SDK was made for, which our environment-options object must
# answer as its target compatible browser version: read from the SDK's own options header
# (which mingw cannot compile) rather than written by hand.
file(STRINGS ${ZR_WEBVIEW2_SDK}/WebView2EnvironmentOptions.h zr_line
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" ZR_WEBVIEW2_TARGET_VERSION "${zr_line}")
if(NOT ZR_WEBVIEW2_TARGET_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "no target runtime version in ${ZR_WEBVIEW2_SDK}: run scripts/setup")
endif()

# The brotli decoder for the page's asset table, built from Debian's upstream sources with the
# cross compiler (no mingw build is packaged). Third-party C: built without our warnings.
zr_pinned_version(brotli zr_brotli_version)
string(REGEX REPLACE "-[^-]+$" "" zr_brotli_upstream ${zr_brotli_version})
set(zr_brotli ${ZR_DEPS_DIR}/brotli-${zr_brotli_upstream}/c)
if(NOT EXISTS ${zr_brotli}/include/brotli/decode.h)
  message(FATAL_ERROR "${zr_brotli} is missing: run scripts/setup")
endif()
file(GLOB zr_brotli_sources ${zr_brotli}/common/*.c ${zr_brotli}/dec/*.c)
add_library(zr_brotli_decoder STATIC ${zr_brotli_sources})
target_include_directories(zr_brotli_decoder SYSTEM PUBLIC ${zr_brotli}/include)
set(ZR_BROTLI_DECODER zr_brotli_decoder)

# The tools that run on the build machine, asset-gen and (for the tests) zr-mirror, built
# natively from their own targets.
include(ZrHostTools)

# Windows has no Ed25519 of its own: the cryptography is libgcrypt, linked statically.
set(ZR_CRYPTO "gcrypt" CACHE STRING "Cryptography library behind crypto.h: openssl or gcrypt" FORCE)

# The command table's programs carry a manifest and a version resource.
enable_language(RC)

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
endif()
