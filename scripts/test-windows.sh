#!/usr/bin/env bash
# The Windows part of ./test: the suites cross-built against the static Windows Qt (made from
# Debian's sources on first use, see scripts/qt-windows.sh) and run by CTest under Wine, each in
# a copy of one fresh Wine prefix (tests/wine/wine-clone.sh) and on an Xvfb display of its own
# (picked free, scripts/with-display.py), QORV_JOBS of them at once.
# QORV_ONLY=PATTERN: only the suites matching it (a name, or a pattern); QORV_JOBS: build jobs
# and suites at once.
# Usage: scripts/test-windows.sh [ctest arguments...]
set -euo pipefail
QORV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QORV_ROOT/scripts/deps.sh"
qorv_need_packages "${QORV_WINDOWS_BUILD_PACKAGES[@]}" "${QORV_WINDOWS_TEST_PACKAGES[@]}"

build="$QORV_ROOT/build-win"
"$QORV_ROOT/build-windows" --tests "${QORV_ONLY:-}"
pattern=
if [ -n "${QORV_ONLY:-}" ]; then
  pattern=$(python3 "$QORV_ROOT/scripts/suite-targets.py" --pattern "$build" "$QORV_ONLY") || {
    echo "test-windows.sh: no suite matches '$QORV_ONLY' in the Windows build (ctest -N in $build lists them)" >&2
    exit 1
  }
fi
prefix=$(sed -n 's/^QORV_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "test-windows.sh: no Wine prefix named in $build/CMakeCache.txt" >&2; exit 1; }

# Every Wine process of every test's prefix goes at the end, whatever happened (some detach from us).
stop_wine() {
  local p
  for p in "$prefix" "$build"/wine/*/; do
    [ -d "$p" ] && WINEPREFIX=${p%/} wineserver -k 2>/dev/null || true
  done
}
trap stop_wine EXIT
stop_wine
rm -rf "$prefix" "$prefix.lock" "$prefix.locales" "$build/wine"
WINEPREFIX=$prefix "$QORV_ROOT/tests/wine/wine-prefix.sh"

mkdir -p "$build/shots"
cd "$build"
python3 "$QORV_ROOT/scripts/with-display.py" ctest --output-on-failure -j "${QORV_JOBS:-$(nproc)}" ${pattern:+-R "$pattern"} "$@"
