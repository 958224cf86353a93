#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one Windows executable under Wine, in the
# WINEPREFIX the test names (made here on first use), on the X display CTest was started on.
# A QtTest suite writes its log to a file (Wine loses a program's own stdout), printed after.
set -uo pipefail
exe=$1; shift
: "${WINEPREFIX:?wine-run.sh: WINEPREFIX is not set}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/wine-prefix.sh" || exit 1

case "$(basename "$exe")" in
tst_*)
  log=$(mktemp --suffix=.txt)
  trap 'rm -f "$log"' EXIT
  wine "$exe" "$@" -o "Z:$log,txt"
  rc=$?
  cat "$log"
  exit $rc
  ;;
*)
  exec wine "$exe" "$@"
  ;;
esac
