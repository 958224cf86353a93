#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX once (several tests may ask at the same moment).
set -euo pipefail
: "${WINEPREFIX:?wine-prefix.sh: WINEPREFIX is not set}"
[ -f "$WINEPREFIX/.qorv-ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.lock"
flock 8
[ -f "$WINEPREFIX/.qorv-ready" ] && exit 0
rm -rf "$WINEPREFIX"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer dialogs
wineboot --init >/dev/null 2>&1 || true
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix.sh: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
touch "$WINEPREFIX/.qorv-ready"
