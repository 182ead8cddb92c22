# cmake -DNM=<nm> -DPROGRAMS=<exe;exe> -P exported_symbols_test.cmake
#
# A program that loads the web engine exports no code: the engine's libraries carry their own
# copies of the C++ library's inline code and call them through the dynamic linker, which binds
# them to a program's copy of the same name where the program exports one. Ours are built
# differently (under the sanitizers, instrumented and type-checked), and JavaScriptCore's
# objects have no type information for the vptr check. Data the program takes over from a
# library (copy relocations such as stdout) is exported by necessity and allowed.
set(failures "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${NM} -D ${program} OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  # Every such program takes functions from the libraries it loads ("U name").
  if(NOT symbols MATCHES " U ")
    string(APPEND failures "${program}: no dynamic symbol table read\n")
  endif()
  # A defined symbol is "address type name": text symbols are T or t, weak ones W or w,
  # indirect functions i.
  string(REGEX MATCHALL "[0-9a-f]+ [TtWwi] [^\n]+" code "${symbols}")
  list(LENGTH code count)
  if(count GREATER 0)
    list(SUBLIST code 0 5 shown)
    list(JOIN shown "\n  " shown)
    string(APPEND failures "${program} exports ${count} code symbols, such as\n  ${shown}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
