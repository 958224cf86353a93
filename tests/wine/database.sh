#!/usr/bin/env bash
# The Windows station under Wine delivering to the same real PostgreSQL server as Linux
# stations, and qorv-report.exe reading the table: tst_database of the Linux build (built here
# first: the server, the Linux stations and the checks are its) runs WINE_STATION_EXE and the
# Windows build's qorv-report.exe beside its own.
# Usage: database.sh WINE_STATION_EXE  (CTest of the Windows build; the QORV_WINE_* of wine-run.sh)
set -euo pipefail
exe=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
linux=$root/build
[ -f "$linux/build.ninja" ] || cmake -S "$root" -B "$linux" -G Ninja >&2
cmake --build "$linux" --target tst_database qorv-report >&2
data=$linux/test-data/wine_database
mkdir -p "$data" "$linux/test-runtime"
chmod 700 "$linux/test-runtime"
report=$(cd "$(dirname "$exe")/.." && pwd)/report/qorv-report.exe
export QORV_WINDOWS_STATION=$exe QORV_WINDOWS_REPORT=$report QORV_SOURCE_DIR=$root QORV_BINARY_DIR=$linux \
  QT_QPA_PLATFORM=offscreen:configfile=$root/tests/offscreen.json XDG_RUNTIME_DIR=$linux/test-runtime \
  XDG_DATA_HOME=$data XDG_CONFIG_HOME=$data/config QORV_RESULTS_DIR= QORV_DATABASE= \
  QORV_SHOTS_DIR=${QORV_SHOTS_DIR:-$linux/shots}
exec "$linux/tests/tst_database" windowsStationUnderWine
