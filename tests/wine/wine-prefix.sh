#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX once (several tests may ask at the same moment), and beside
# it, in $WINEPREFIX.locales, the two locales whose ANSI code pages the tests run under: Wine takes
# the code page from LANG, and only for a locale the C library has (ru_RU.UTF-8: 1251,
# en_US.UTF-8: 1252). No debugger starts on a crash: the program ends with the fault's status
# (with Wine's debugger on, a crashed program could still exit 0) and fails its test.
set -euo pipefail
: "${WINEPREFIX:?wine-prefix.sh: WINEPREFIX is not set}"
[ -f "$WINEPREFIX/.qorv-ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.lock"
flock 8
[ -f "$WINEPREFIX/.qorv-ready" ] && exit 0
rm -rf "$WINEPREFIX" "$WINEPREFIX.locales"
mkdir -p "$WINEPREFIX.locales"
for locale in ru_RU en_US; do
  localedef -i "$locale" -f UTF-8 "$WINEPREFIX.locales/$locale.UTF-8" 2>/dev/null \
    || [ -f "$WINEPREFIX.locales/$locale.UTF-8/LC_CTYPE" ] \
    || { echo "wine-prefix.sh: localedef $locale.UTF-8 failed" >&2; exit 1; }
done
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer dialogs
wineboot --init >/dev/null 2>&1 || true
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
wine reg add "$aedebug" /v Debugger /d "" /f >/dev/null 2>&1
wine reg add "$aedebug" /v Auto /d 0 /f >/dev/null 2>&1
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix.sh: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
touch "$WINEPREFIX/.qorv-ready"
