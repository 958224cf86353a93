#!/usr/bin/env bash
# Runs one Windows QtTest suite under Wine at a display scaling: in a prefix of its own (see
# wine-run.sh) whose system DPI (LogPixels) is DPI, inside Wine's virtual desktop of SIZE, on a
# fresh Xvfb screen of the same size.
# Usage: wine-desktop.sh DPI WIDTHxHEIGHT EXE [ARGS...]
set -uo pipefail
dpi=$1 size=$2 exe=$3
shift 3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do grep -q . "$tmp/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$tmp/display" || { echo "wine-desktop.sh: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(tr -d '\n' <"$tmp/display")
unset XAUTHORITY
export QORV_WINE_DPI=$dpi QORV_WINE_DESKTOP=$size QORV_DPI=$dpi QORV_WINE_OWN_DISPLAY=1
export QORV_WINE_NAME=${QORV_WINE_NAME:-$(basename "$exe" .exe)-dpi$dpi}
"$here/wine-run.sh" "$exe" "$@"
