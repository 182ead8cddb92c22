#!/usr/bin/env bash
# Runs one Windows program under Wine with a display: in a Wine prefix of its own, inside a
# virtual X server, because a prefix whose first programs ran without a display cannot show
# windows later. Answers the program's exit code.
#   wine_gui_run.sh <program.exe> [arguments...]
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zr-wine-gui-XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d"
mkdir -p "$WINEPREFIX"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
code=0
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  wineserver -p
  wine wineboot --init </dev/null >/dev/null 2>&1
  wine "$@" </dev/null' bash "$@" || code=$?
exit $code
