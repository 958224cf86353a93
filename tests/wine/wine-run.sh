#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one Windows executable under Wine, on an X display
# of its own (below), in a Wine prefix of its own (a fresh copy of the ready prefix
# $QORV_WINE_TEMPLATE, made here on first use, in $QORV_WINE_PREFIXES/<test>): its own C: drive,
# registry and user profile, as a PC of its own would have, so no two tests share data.
#   QORV_WINE_CODEPAGE  the ANSI code page: 1251 (Russian Windows, the default) or 1252
#   QORV_WINE_USER      the Windows user's name, hence the profile's folder (C:\users\<name>)
#   QORV_WINE_NAME      the prefix's name (default: the executable's)
#   QORV_WINE_KEEP=1    the prefix of that name as an earlier run left it, if there is one (a
#                       PC started again), not a fresh copy
#   QORV_WINE_DPI       the system's DPI, the display scaling (96 = 100 %, 144 = 150 %)
#   QORV_WINE_DESKTOP   WIDTHxHEIGHT: the program runs in Wine's virtual desktop of that size
# Each runs on an Xvfb display of its own (scripts/with-display.py; QORV_WINE_OWN_DISPLAY=1: the
# caller made one), so that suites run side by side: a window of one never takes the focus or
# the pointer from another's.
# A QtTest suite writes its log to a file (Wine loses a program's own stdout), printed after; a
# suite of several test classes writes one file for each (tests/support/SuiteLog.h).
set -uo pipefail
exe=$1; shift
: "${QORV_WINE_TEMPLATE:?wine-run.sh: QORV_WINE_TEMPLATE is not set}"
: "${QORV_WINE_PREFIXES:?wine-run.sh: QORV_WINE_PREFIXES is not set}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${QORV_WINE_OWN_DISPLAY:-}" ]; then
  export QORV_WINE_OWN_DISPLAY=1
  exec python3 "$here/../../scripts/with-display.py" bash "${BASH_SOURCE[0]}" "$exe" "$@"
fi
WINEPREFIX=$QORV_WINE_TEMPLATE "$here/wine-prefix.sh" || exit 1

name=${QORV_WINE_NAME:-$(basename "$exe" .exe)}
export WINEPREFIX=$QORV_WINE_PREFIXES/$name
# A suite runs with Wine's error messages on (kept apart, printed after its log); the rest quiet.
suite_debug=${WINEDEBUG:--all,err+all,err-ntlm,err-winediag}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
reg() {
  local out
  out=$(wine reg add "$@" /f 2>&1) || { echo "wine-run.sh: reg add $* failed: $out" >&2; exit 1; }
}
# The prefix as this run wants it: a fresh copy (or the kept one) with its display settings.
prepare_prefix() { # fresh|kept
  if [ "$1" = fresh ] || [ ! -f "$WINEPREFIX/.qorv-ready" ]; then
    "$here/wine-clone.sh" "$QORV_WINE_TEMPLATE" "$WINEPREFIX" || exit 1
  fi
  [ -n "${QORV_WINE_DPI:-}" ] && reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$QORV_WINE_DPI"
  if [ -n "${QORV_WINE_DESKTOP:-}" ]; then
    reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
    reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$QORV_WINE_DESKTOP"
  fi
  [ -n "${QORV_WINE_DPI:-}${QORV_WINE_DESKTOP:-}" ] && wineserver -w
  return 0
}
if [ -n "${QORV_WINE_KEEP:-}" ]; then prepare_prefix kept; else prepare_prefix fresh; fi
case "${QORV_WINE_CODEPAGE:-1251}" in
1251) locale=ru_RU.UTF-8 ;;
1252) locale=en_US.UTF-8 ;;
*) echo "wine-run.sh: QORV_WINE_CODEPAGE must be 1251 or 1252" >&2; exit 1 ;;
esac
# Through env, not bash's own export: bash would try the locale itself and warn that it cannot.
localised=(env LOCPATH="$QORV_WINE_TEMPLATE.locales" LANG=$locale LC_ALL=$locale)
[ -n "${QORV_WINE_USER:-}" ] && export USER=$QORV_WINE_USER LOGNAME=$QORV_WINE_USER
# Every Wine process of the prefix goes at the end, whatever happened (some detach from us).
trap 'wineserver -k 2>/dev/null || true' EXIT

# A suite that ends without a line of its log never reached its first test: Wine or its X
# display failed at start (seen once in hundreds of runs on a loaded machine), or the program
# crashed before its tests. Wine's own errors are kept to say which; the suite is run once more
# in a fresh prefix, and that second run decides (a crash of ours at start fails it again).
run_suite() { # LOG ERRORS ARGS...
  local log=$1 errors=$2; shift 2
  WINEDEBUG=$suite_debug "${localised[@]}" wine "$exe" "$@" -o "Z:$log,txt" 2>"$errors"
}

case "$(basename "$exe")" in
tst_*)
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"; wineserver -k 2>/dev/null || true' EXIT
  run_suite "$logs/log.txt" "$logs/errors.txt" "$@"
  rc=$?
  if [ $rc -ne 0 ] && [ ! -s "$logs/log.txt" ] && [ -z "${QORV_WINE_KEEP:-}" ]; then
    echo "wine-run.sh: $(basename "$exe") ended with status $rc before its first test; Wine said:" >&2
    cat "$logs/errors.txt" >&2
    echo "wine-run.sh: running it once more in a fresh prefix" >&2
    wineserver -k 2>/dev/null || true
    prepare_prefix fresh
    rm -f "$logs"/log*.txt
    run_suite "$logs/log.txt" "$logs/errors.txt" "$@"
    rc=$?
  fi
  cat "$logs/errors.txt" >&2
  cat "$logs/log.txt" "$logs"/log-*.txt 2>/dev/null
  [ $rc -ne 0 ] && echo "wine-run.sh: $(basename "$exe") ended with status $rc" >&2
  exit $rc
  ;;
*)
  "${localised[@]}" wine "$exe" "$@"
  ;;
esac
