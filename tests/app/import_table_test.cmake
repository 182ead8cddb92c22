# cmake -DOBJDUMP=<objdump> -DPROGRAMS=<exe;exe> -P import_table_test.cmake
#
# Each program may import at start-up only the system's known DLLs, which Windows always loads
# from its own folder (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on
# Windows 10 and 11, plus ntdll and kernelbase, which every process has). Any other DLL would be
# looked for beside the program first, so it must be delay-loaded (cmake/ZrDelayImports.cmake).
cmake_policy(SET CMP0057 NEW) # if(IN_LIST)
set(known advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32
    kernel32 kernelbase msctf msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost
    setupapi shcore shell32 shlwapi user32 wldap32 ws2_32)
set(failures "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  if(NOT imports)
    string(APPEND failures "${program}: no import table read\n")
  endif()
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: ([^.]+)\\.[dD][lL][lL].*" "\\1" name "${import}")
    string(TOLOWER "${name}" name)
    if(NOT "${name}" IN_LIST known)
      string(APPEND failures "${program} imports ${name}.dll, which is not a known DLL\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
