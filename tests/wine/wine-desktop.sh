#!/usr/bin/env bash
# Runs one Windows QtTest suite under Wine at a display scaling: in a copy of the build's Wine
# prefix whose system DPI (LogPixels) is DPI, inside Wine's virtual desktop of SIZE, on a fresh
# Xvfb screen of the same size. The suite's log is printed after it.
# Usage: wine-desktop.sh DPI WIDTHxHEIGHT EXE [ARGS...]
set -uo pipefail
dpi=$1 size=$2 exe=$3
shift 3
: "${WINEPREFIX:?wine-desktop.sh: WINEPREFIX is not set}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/wine-prefix.sh" || exit 1
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" QORV_DPI=$dpi
tmp=$(mktemp -d)
prefix=$WINEPREFIX-dpi$dpi
export WINEPREFIX=$prefix
xvfb=
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp" "$prefix"
}
trap cleanup EXIT

rm -rf "$prefix"
cp -a "${prefix%-dpi$dpi}" "$prefix"
Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do grep -q . "$tmp/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=:$(tr -d '\n' <"$tmp/display")
unset XAUTHORITY

reg() { wine reg add "$@" /f >/dev/null 2>&1 || { echo "wine-desktop.sh: reg add $* failed" >&2; exit 1; }; }
reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi"
reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$size"
wineserver -w

log="$tmp/log.txt"
wine "$exe" "$@" -o "Z:$log,txt"
rc=$?
cat "$log"
exit $rc
