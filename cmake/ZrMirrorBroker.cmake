# zr-mirror for the Windows tests. It is a Linux program (the Windows build's tests reach it on
# loopback), built by the native sub-build of ZrHostTools.cmake (ZR_HOST_MIRROR); a ctest fixture
# starts the mirror broker (tests/support/mirror-broker), which starts a mirror for each test
# that asks and ends it when the test lets go.

# zr_uses_mirror_broker(<target>): <target> starts mirrors through test::Mirror. Its zr_test()
# also needs PROPERTIES FIXTURES_REQUIRED zr_mirror_broker, so that ctest starts the broker
# first and stops it after the last such test.
function(zr_uses_mirror_broker target)
  add_dependencies(${target} zr-host-tools)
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
