#!/usr/bin/env bash
# ZarnithRemake-setup.exe where no WebView2 runtime exists (Wine has none): the installer's own
# notice, a system message box, is the only window; dismissed with Return, the process ends
# with 101 and has written no web-view data anywhere.
#   runtime_missing_test.sh <ZarnithRemake-setup.exe>
# A GUI program under Wine needs a display from its prefix's first start on, so the test runs
# in a prefix of its own inside a virtual X server.
set -euo pipefail
exe=$(realpath "$1")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zr-runtime-missing-XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d"
unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER WEBVIEW2_RELEASE_CHANNEL_PREFERENCE || true
mkdir -p "$WINEPREFIX"
cleanup() {
  WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

cat >"$scratch/inner.sh" <<'INNER'
set -euo pipefail
exe=$1 scratch=$2
wineserver -p
wine wineboot --init </dev/null >/dev/null 2>&1

wine "$exe" </dev/null >"$scratch/stdout" 2>"$scratch/stderr" &
pid=$!
status=0
# The notice is titled with the product name; the installer's window would be "ZarnithRemake".
# The time-out only keeps a broken build from hanging the run; it measures nothing.
box=$(timeout 60 xdotool search --sync --onlyvisible --name '^ZarnithRemake-setup$' | head -n1) || true
if [ -z "$box" ]; then
  echo "FAIL: no message box appeared"
  kill "$pid" 2>/dev/null || true
  exit 1
fi
visible=$(xdotool search --onlyvisible --name '.' | wc -l)
if [ "$visible" -ne 1 ]; then
  echo "FAIL: $visible visible windows, expected the message box alone:"
  for w in $(xdotool search --onlyvisible --name '.'); do echo "  $(xdotool getwindowname "$w")"; done
  status=1
fi
if xdotool search --name '^ZarnithRemake$' >/dev/null; then
  echo "FAIL: the installer's window was made"
  status=1
fi
geometry=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: //p')
echo "message box $box: $geometry"

xdotool windowfocus "$box" 2>/dev/null || true
xdotool key --window "$box" Return 2>/dev/null || xdotool key Return
code=0
wait "$pid" || code=$?
if [ "$code" -ne 101 ]; then
  echo "FAIL: exit code $code, expected 101"
  status=1
fi
if ! grep -q 'WebView2 runtime is not installed' "$scratch/stderr"; then
  echo "FAIL: standard error does not name the missing runtime:"
  cat "$scratch/stderr"
  status=1
fi
exit $status
INNER

status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$scratch/inner.sh" "$exe" "$scratch" || status=$?

# No data folder was made, neither below the user's local application data nor beside the
# executable (WebView2's default).
for folder in "$WINEPREFIX"/drive_c/users/*/AppData/Local/ZarnithRemake-setup "$exe.WebView2"; do
  if [ -e "$folder" ]; then
    echo "FAIL: $folder exists"
    status=1
  fi
done
[ $status -eq 0 ] && echo "the notice alone, then 101"
exit $status
