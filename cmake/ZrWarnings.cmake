# Warnings for our own targets only; third-party headers come in as system includes.
function(zr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(ZR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One GoogleTest program per unit: zr_test(<name> SOURCES ... LIBS ...).
function(zr_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zr_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Where the programs under test and the source tree are; the environment variables
  # ZR_BIN_DIR and ZR_SOURCE_DIR override them.
  target_compile_definitions(${name} PRIVATE ZR_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                             ZR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "ZR_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${ARG_PROPERTIES})
endfunction()

# The test support that makes the system refuse new threads, per OS.
if(WIN32)
  set(ZR_TEST_WITHOUT_THREADS ${CMAKE_SOURCE_DIR}/tests/support/without_threads_win32.cpp)
else()
  set(ZR_TEST_WITHOUT_THREADS ${CMAKE_SOURCE_DIR}/tests/support/without_threads_posix.cpp)
endif()
