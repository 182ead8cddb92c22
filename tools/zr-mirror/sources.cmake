# zr-mirror's sources, for its own target and for the native build beside the Windows tree
# (cmake/ZrMirrorBroker.cmake), which compiles them in one command.
set(zr_mirror_dir ${CMAKE_CURRENT_LIST_DIR})
set(zr_mirror_sources ${zr_mirror_dir}/main.cpp ${zr_mirror_dir}/server.cpp
                      ${zr_mirror_dir}/http.cpp ${zr_mirror_dir}/faults.cpp)
set(zr_mirror_headers ${zr_mirror_dir}/server.h ${zr_mirror_dir}/http.h
                      ${zr_mirror_dir}/faults.h ${zr_mirror_dir}/options.h)
# The header-only owners it takes from base and platform.
list(APPEND zr_mirror_headers ${zr_mirror_dir}/../../src/base/deleter.h
                              ${zr_mirror_dir}/../../src/platform/fd.h)
