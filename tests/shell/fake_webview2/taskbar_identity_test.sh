#!/usr/bin/env bash
# The installer's taskbar button is its own: it sets its explicit application user model id,
# the application's identifier, with SetCurrentProcessExplicitAppUserModelID before it makes
# any window, so that the taskbar does not group it with other programs built on the WebView2
# runtime. Wine keeps no such id (the call is a stub), but it traces the call with its
# argument (fixme:shcore) and every window it makes (trace:win), in order, so the run under
# the fake runtime is read from that trace.
#   taskbar_identity_test.sh <ZarnithRemake-setup.exe> <fake runtime folder> <identifier>
# Runs in the prefix and display of the test command (scripts/test-windows).
set -euo pipefail
exe=$1 runtime=$2 identifier=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zr-taskbar-identity-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
windows_path() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
printf '{"do":"close"}\n' >"$scratch/script"

code=0
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(windows_path "$runtime") \
  ZR_FAKE_WEBVIEW2_SCRIPT=$(windows_path "$scratch/script") \
  WINEDEBUG=-all,fixme+shcore,trace+win \
  wine "$exe" </dev/null >/dev/null 2>"$scratch/trace" || code=$?
status=0
if [ "$code" -ne 0 ]; then
  echo "FAIL: exit code $code, expected 0"
  status=1
fi
# "0124:fixme:shcore:SetCurrentProcessExplicitAppUserModelID L"dir....": stub"
set_line=$(grep -n "fixme:shcore:SetCurrentProcessExplicitAppUserModelID L\"$identifier\"" \
  "$scratch/trace" | head -n1 || true)
if [ -z "$set_line" ]; then
  echo "FAIL: no SetCurrentProcessExplicitAppUserModelID(L\"$identifier\") in the trace:"
  grep -i "AppUserModel" "$scratch/trace" || echo "  (no call at all)"
  exit 1
fi
line_number=${set_line%%:*}
thread=$(printf '%s' "${set_line#*:}" | cut -d: -f1)
# The installer's window, made by the same thread, after the id.
window=$(grep -n "^$thread:trace:win:WIN_CreateWindowEx .*L\"ZarnithRemakeSetupWindow\"" \
  "$scratch/trace" | head -n1 || true)
if [ -z "$window" ]; then
  echo "FAIL: thread $thread made no window of the installer's class"
  status=1
elif [ "${window%%:*}" -lt "$line_number" ]; then
  echo "FAIL: the installer's window was made before its id was set"
  status=1
fi
# No window of that thread at all before the id (COM's, say).
earlier=$(head -n "$line_number" "$scratch/trace" | grep -c "^$thread:trace:win:WIN_CreateWindowEx" || true)
if [ "$earlier" -ne 0 ]; then
  echo "FAIL: $earlier window(s) made before the id was set:"
  head -n "$line_number" "$scratch/trace" | grep "^$thread:trace:win:WIN_CreateWindowEx"
  status=1
fi
[ $status -eq 0 ] && echo "the id $identifier, set before the first window"
exit $status
