# Run natively by ctest (cmake -DFOLDER=<folder> -P plant-unix-link.cmake) before the Windows
# file-operation tests: makes <folder>/real and a Unix symbolic link <folder>/link to it. Wine
# shows such a link to its programs as a reparse point, and its own CreateSymbolicLinkW makes
# none, so this is how a test under Wine gets a real one to walk through.
if(NOT FOLDER)
  message(FATAL_ERROR "FOLDER is not set")
endif()
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/real)
file(CREATE_LINK ${FOLDER}/real ${FOLDER}/link SYMBOLIC)
