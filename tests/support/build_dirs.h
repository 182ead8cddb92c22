#pragma once

// The folders of the build a test program belongs to: zr_test() compiles each test with
// ZR_TEST_BIN_DIR and ZR_TEST_SOURCE_DIR, which the environment variables ZR_BIN_DIR and
// ZR_SOURCE_DIR override. Include it only from sources built as part of a zr_test() target.

#include <cstdlib>
#include <filesystem>

namespace zr::test {

// The folder of the programs under test.
inline std::filesystem::path bin_dir() {
    const char* dir = std::getenv("ZR_BIN_DIR");
    return dir != nullptr ? dir : ZR_TEST_BIN_DIR;
}

// The source tree.
inline std::filesystem::path source_dir() {
    const char* dir = std::getenv("ZR_SOURCE_DIR");
    return dir != nullptr ? dir : ZR_TEST_SOURCE_DIR;
}

} // namespace zr::test
