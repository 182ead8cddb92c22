# The tools of tools/ that the Windows tree runs on the build machine: asset-gen, which writes
# the page table, and for the tests zr-mirror. They are the same CMake targets as in a Linux
# tree, built by a native sub-build of this source tree (the top-level ZR_HOST_TOOLS mode,
# which configures only them) with the build machine's compiler, in <tree>/host.
include(ExternalProject)

set(ZR_HOST_CXX "c++" CACHE STRING "The build machine's C++ compiler, for the native tools")
set(ZR_HOST_CC "cc" CACHE STRING "The build machine's C compiler, for the native tools")
set(zr_host_dir ${CMAKE_BINARY_DIR}/host)
set(ZR_ASSET_GEN ${zr_host_dir}/bin/asset-gen)
set(ZR_HOST_MIRROR ${zr_host_dir}/bin/zr-mirror)
set(zr_host_targets asset-gen)
set(zr_host_programs ${ZR_ASSET_GEN})
if(ZR_BUILD_TESTS)
  list(APPEND zr_host_targets zr-mirror)
  list(APPEND zr_host_programs ${ZR_HOST_MIRROR})
endif()
set(zr_host_build_targets)
foreach(target IN LISTS zr_host_targets)
  list(APPEND zr_host_build_targets --target ${target})
endforeach()

ExternalProject_Add(zr-host-tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${zr_host_dir}
  CMAKE_ARGS -DZR_HOST_TOOLS=ON -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_C_COMPILER=${ZR_HOST_CC} -DCMAKE_CXX_COMPILER=${ZR_HOST_CXX}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> ${zr_host_build_targets}
  INSTALL_COMMAND ""
  # The sub-build decides itself what changed; asking it each time costs a no-op build.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${zr_host_programs})
# What depends on a native tool depends on this target.
set(ZR_ASSET_GEN_TARGET zr-host-tools)
