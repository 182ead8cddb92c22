# Checks the build-time configuration and writes it into the generated configuration unit.
list(LENGTH ZR_MIRRORS zr_mirror_count)
if(NOT zr_mirror_count EQUAL 3)
  message(FATAL_ERROR "ZR_MIRRORS must hold exactly three ';'-separated base addresses (has ${zr_mirror_count})")
endif()
foreach(zr_mirror IN LISTS ZR_MIRRORS)
  if(NOT zr_mirror MATCHES "^https?://[^/]+/dl$")
    message(FATAL_ERROR "ZR_MIRRORS: '${zr_mirror}' is not a scheme, a host and the path /dl")
  endif()
endforeach()
if(ZR_REQUIRE_RELEASE_KEY AND ZR_RELEASE_PUBLIC_KEY STREQUAL "")
  message(FATAL_ERROR "The release preset needs the publisher's key: -DZR_RELEASE_PUBLIC_KEY=<44 Base64 characters>")
endif()
# The demo key's private half is in keys/ for everyone to read: an installer that trusts it
# installs whatever anyone signs. The check runs on every configure, so a tree that once took
# the demo key refuses it when configured again, whatever its cache holds. Only the
# benchmarks build a release installer with it, and they must say so on every configure:
# ZR_ALLOW_DEMO_KEY is dropped from the cache as soon as it has been read.
set(ZR_DEMO_RELEASE_PUBLIC_KEY "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis=")
set(zr_allow_demo_key "${ZR_ALLOW_DEMO_KEY}")
unset(ZR_ALLOW_DEMO_KEY CACHE)
if(ZR_REQUIRE_RELEASE_KEY AND ZR_RELEASE_PUBLIC_KEY STREQUAL ZR_DEMO_RELEASE_PUBLIC_KEY
   AND NOT zr_allow_demo_key)
  message(FATAL_ERROR "The release preset refuses the demo key of keys/, whose private half is public: give the publisher's key with -DZR_RELEASE_PUBLIC_KEY=<44 Base64 characters>")
endif()
if(NOT ZR_RELEASE_PUBLIC_KEY STREQUAL "" AND NOT ZR_RELEASE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "ZR_RELEASE_PUBLIC_KEY must be 44 characters of padded standard Base64")
endif()
# The key must also be one that the installer verifies under (crypto::ed25519_public_key_valid):
# an installer built with any other would refuse every release. The installer's own rules
# decide, built for the build machine in a tree of their own (tools/release-key-check), so that
# the cross build checks alike; a toolchain or flags meant for this tree are kept from it.
if(NOT ZR_RELEASE_PUBLIC_KEY STREQUAL "")
  set(zr_key_check ${CMAKE_BINARY_DIR}/release-key-check)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_TOOLCHAIN_FILE --unset=CXX --unset=CXXFLAGS
            --unset=LDFLAGS
            ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/tools/release-key-check -B ${zr_key_check}
            -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release -DZR_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    RESULT_VARIABLE zr_status OUTPUT_VARIABLE zr_output ERROR_VARIABLE zr_output)
  if(zr_status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${zr_key_check}
                    RESULT_VARIABLE zr_status OUTPUT_VARIABLE zr_output ERROR_VARIABLE zr_output)
  endif()
  if(NOT zr_status EQUAL 0)
    message(FATAL_ERROR "The check of ZR_RELEASE_PUBLIC_KEY (tools/release-key-check) could not be built for this machine:\n${zr_output}")
  endif()
  execute_process(COMMAND ${zr_key_check}/release-key-check ${ZR_RELEASE_PUBLIC_KEY}
                  RESULT_VARIABLE zr_status OUTPUT_VARIABLE zr_output ERROR_VARIABLE zr_output
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT zr_status EQUAL 0)
    message(FATAL_ERROR "ZR_RELEASE_PUBLIC_KEY is no Ed25519 key that the installer verifies under: ${zr_output}")
  endif()
endif()
list(GET ZR_MIRRORS 0 ZR_MIRROR_1)
list(GET ZR_MIRRORS 1 ZR_MIRROR_2)
list(GET ZR_MIRRORS 2 ZR_MIRROR_3)

if(ZR_SANITIZE)
  list(JOIN ZR_SANITIZE "," zr_sanitizers)
  add_compile_options(-fsanitize=${zr_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${zr_sanitizers})
endif()
