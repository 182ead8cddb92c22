#!/usr/bin/env bash
# ZarnithRemake-setup.exe's image header, read on the build machine: a GUI-subsystem program
# (no console) whose import table names no WebView2Loader.dll, because the installer is one
# file and finds the runtime itself.
#   setup_image_test.sh <objdump> <ZarnithRemake-setup.exe>
set -euo pipefail
objdump=$1 exe=$2
headers=$("$objdump" -p "$exe")

status=0
if ! grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)' <<<"$headers"; then
  echo "FAIL: not the GUI subsystem: $(grep '^Subsystem' <<<"$headers")"
  status=1
fi
imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | sed 's/.*DLL Name: *//')
if [ -z "$imports" ]; then
  echo "FAIL: no import table read from $exe"
  status=1
fi
if grep -iq 'webview2loader' <<<"$imports"; then
  echo "FAIL: imports WebView2Loader.dll"
  status=1
fi
# Only system libraries: a DLL of ours or of the toolchain would have to ship beside it.
for dll in $imports; do
  case "${dll,,}" in
    advapi32.dll | crypt32.dll | dwmapi.dll | gdi32.dll | kernel32.dll | msvcrt.dll | ole32.dll | \
      oleaut32.dll | shcore.dll | shell32.dll | shlwapi.dll | user32.dll | winhttp.dll | ws2_32.dll | \
      version.dll | comctl32.dll | uxtheme.dll | bcrypt.dll) ;;
    *)
      echo "FAIL: imports $dll, which is not part of Windows"
      status=1
      ;;
  esac
done
[ $status -eq 0 ] && echo "GUI subsystem; imports: $(echo $imports)"
exit $status
