# Windows looks for a statically imported DLL that is not one of its known DLLs in the program's
# own folder first, so a winhttp.dll left beside the installer in a Downloads folder would run
# inside it. The programs therefore import the known DLLs only; every other system DLL they use
# is delay-loaded: its import library below is a delay-import library, generated here from
# mingw's own import library, and it is found before mingw's because its folder comes first on
# the link line. Its first call loads the DLL through the search order that
# platform::restrict_library_search() has set (the system folder only).
#
# A DLL joins this list when a program starts importing it; the import-table test
# (tests/platform, delay_imports_test) fails on any static import outside the known DLLs.
set(ZR_DELAY_LOADED_DLLS winhttp crypt32 version dwmapi urlmon uxtheme)

set(zr_delay_dir ${CMAKE_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${zr_delay_dir})
find_program(ZR_MINGW_NM ${ZR_MINGW_TRIPLE}-nm REQUIRED)
find_program(ZR_MINGW_DLLTOOL ${ZR_MINGW_TRIPLE}-dlltool REQUIRED)
foreach(name IN LISTS ZR_DELAY_LOADED_DLLS)
  set(import_library /usr/${ZR_MINGW_TRIPLE}/lib/lib${name}.a)
  set(delay_library ${zr_delay_dir}/lib${name}.a)
  if(EXISTS ${delay_library} AND NOT ${import_library} IS_NEWER_THAN ${delay_library})
    continue()
  endif()
  execute_process(COMMAND ${ZR_MINGW_NM} --defined-only ${import_library}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # Every function the import library offers, by its __imp_ pointer.
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@]+" pointers "${symbols}")
  list(REMOVE_DUPLICATES pointers)
  set(definition "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(pointer IN LISTS pointers)
    string(REPLACE " I __imp_" "" function "${pointer}")
    string(APPEND definition "  ${function}\n")
  endforeach()
  file(WRITE ${zr_delay_dir}/${name}.def "${definition}")
  execute_process(COMMAND ${ZR_MINGW_DLLTOOL} --input-def ${zr_delay_dir}/${name}.def
                          --dllname ${name}.dll --output-delaylib ${delay_library}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
add_link_options(-L${zr_delay_dir})
