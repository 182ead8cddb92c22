# Reproducible programs: the same commit gives the same bytes whatever folder it is built in
# and whenever. Each source of difference is removed with the tools' own options, so that a
# player or a packager can rebuild a published installer and compare digests.
#
# Paths: __FILE__, assertion texts and debug information name the source and build folders.
# They are written relative to those folders instead. GCC applies the last matching map, so the
# build folder, which may lie inside the source folder, comes second.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# Archives: members carry no time, owner or mode, whatever the binutils defaults are.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

if(WIN32)
  # The PE header's time stamp is the link time unless told otherwise; zero is what the
  # deterministic mode writes. The resource compiler writes no time of its own.
  add_link_options(-Wl,--no-insert-timestamp)
else()
  # The build id is a digest of the linked bytes (not a random or time-based one), so that it
  # stays a stable name for this exact program.
  add_link_options(-Wl,--build-id=sha1)
endif()
