#!/usr/bin/env bash
# ZarnithRemake-setup.exe's image header, read on the build machine: a GUI-subsystem program
# (no console) that names no WebView2Loader.dll, because the installer is one file and finds
# the runtime itself.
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
# Neither imported nor delay-loaded (which DLLs may be imported at all, import_table_test says).
if grep -iq 'webview2loader' <<<"$headers"; then
  echo "FAIL: names WebView2Loader.dll"
  status=1
fi
[ $status -eq 0 ] && echo "GUI subsystem; imports: $(echo $imports)"
exit $status
