# zr-mirror for the Windows tests. It is a Linux program (the Windows build's tests reach it on
# loopback), built here with the build machine's own compiler so that the Windows tree needs no
# second, native tree; a ctest fixture starts the mirror broker (tests/support/mirror-broker),
# which starts a mirror for each test that asks and ends it when the test lets go.
set(ZR_HOST_CXX "c++" CACHE STRING "The build machine's C++ compiler, for the native zr-mirror")
set(ZR_HOST_MIRROR ${CMAKE_BINARY_DIR}/host/zr-mirror)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host)
include(${CMAKE_SOURCE_DIR}/tools/zr-mirror/sources.cmake)
# It uses the header-only handle owners of base and platform.
zr_module_folder(base zr_mirror_base_headers)
zr_module_folder(platform zr_mirror_platform_headers)
add_custom_command(
  OUTPUT ${ZR_HOST_MIRROR}
  COMMAND ${ZR_HOST_CXX} -std=c++20 -O2 -pthread -I${zr_mirror_base_headers}
          -I${zr_mirror_platform_headers} -o ${ZR_HOST_MIRROR} ${zr_mirror_sources} -lssl -lcrypto
  DEPENDS ${zr_mirror_sources} ${zr_mirror_headers}
  COMMENT "Building the native zr-mirror with ${ZR_HOST_CXX}"
  VERBATIM)
add_custom_target(zr-mirror-host ALL DEPENDS ${ZR_HOST_MIRROR})

# zr_uses_mirror_broker(<target>): <target> starts mirrors through test::Mirror. Its zr_test()
# also needs PROPERTIES FIXTURES_REQUIRED zr_mirror_broker, so that ctest starts the broker
# first and stops it after the last such test.
function(zr_uses_mirror_broker target)
  add_dependencies(${target} zr-mirror-host)
endfunction()

# Called once, after enable_testing().
function(zr_mirror_broker_fixture)
  find_program(ZR_PYTHON3 python3 REQUIRED)
  set(state ${CMAKE_BINARY_DIR}/mirror-broker.state)
  set(broker ${CMAKE_SOURCE_DIR}/tests/support/mirror-broker)
  add_test(NAME mirror_broker_start COMMAND ${ZR_PYTHON3} ${broker} start --state ${state}
                                            --mirror ${ZR_HOST_MIRROR})
  add_test(NAME mirror_broker_stop COMMAND ${ZR_PYTHON3} ${broker} stop --state ${state})
  set_tests_properties(mirror_broker_start PROPERTIES FIXTURES_SETUP zr_mirror_broker)
  set_tests_properties(mirror_broker_stop PROPERTIES FIXTURES_CLEANUP zr_mirror_broker)
endfunction()
