# Warnings for our own targets only; third-party headers come in as system includes.
function(zr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(ZR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Where the programs under test and the source tree are (tests/support/build_dirs.h); the
# environment variables ZR_BIN_DIR and ZR_SOURCE_DIR override them.
function(zr_test_folders target)
  target_compile_definitions(${target} PRIVATE ZR_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                               ZR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# One GoogleTest program per unit: zr_test(<name> SOURCES ... LIBS ...). Every test links the
# shared test support (tests/support/CMakeLists.txt).
function(zr_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zr_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zr_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  zr_test_folders(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "ZR_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${ARG_PROPERTIES})
endfunction()

