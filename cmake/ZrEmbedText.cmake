# Run as a script (cmake -P) at build time: writes a header that holds the text of IN as one raw
# string literal named NAME, so that a file such as the bridge script is kept and tested as
# itself and compiled into the program unchanged.
#   cmake -DIN=<file> -DOUT=<header> -DNAME=<identifier> -P ZrEmbedText.cmake
file(READ "${IN}" text)
set(delimiter "zr_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter )${delimiter}\"")
endif()
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp"
     "// Generated from ${source} by cmake/ZrEmbedText.cmake at build time: do not edit.\n"
     "#pragma once\n\n"
     "#include <string_view>\n\n"
     "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
