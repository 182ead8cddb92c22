# Each module of src/ shows its headers only to what links one of its libraries. A module has a
# folder of its own in the build tree holding one link, <module> -> src/<module>, and that folder,
# never src/ as a whole, is on the include paths: an include of "<module>/..." across a direction
# the link lines do not allow fails to compile.

# Sets <out> to the folder of <module>, making it on first use.
function(zr_module_folder module out)
  set(folder ${CMAKE_BINARY_DIR}/modules/${module})
  if(NOT EXISTS ${folder}/${module})
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${module} ${folder}/${module} SYMBOLIC)
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# zr_module(<target> <module>): <target> is a library of <module>; its headers go to whatever
# links it.
function(zr_module target module)
  zr_module_folder(${module} folder)
  target_include_directories(${target} PUBLIC ${folder})
endfunction()

# zr_module_headers(<target> <module>...): for a program that compiles a module's source itself
# rather than linking its library; the headers stay private to it.
function(zr_module_headers target)
  foreach(module IN LISTS ARGN)
    zr_module_folder(${module} folder)
    target_include_directories(${target} PRIVATE ${folder})
  endforeach()
endfunction()
