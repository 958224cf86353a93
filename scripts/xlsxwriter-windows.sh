#!/usr/bin/env bash
# Makes (once) a static libxlsxwriter for 64-bit Windows from Debian's own source package,
# cross-built with mingw-w64 against Debian's zlib for MinGW (libz-mingw-w64-dev), and prints its
# install prefix on stdout (lib/libxlsxwriter.a, include/). qorv-report.exe writes scores.xlsx with it.
#
#   scripts/xlsxwriter-windows.sh
#
# The cache is ~/.cache/qorv/xlsxwriter-<Debian source version>-mingw-<hash of this script, its
# patch and the toolchain file>/ (or under $XDG_CACHE_HOME). It only saves time: without it the same
# library is built again (about half a minute).
set -euo pipefail

QORV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$QORV_ROOT/scripts/deps.sh"

log() { echo "xlsxwriter-windows: $*" >&2; }

qorv_need_packages "${QORV_WINDOWS_BUILD_PACKAGES[@]}" >&2

toolchain="$QORV_ROOT/cmake/mingw-w64-x86_64.cmake"
patch_file="$QORV_ROOT/scripts/xlsxwriter-windows.patch"
zlib=/usr/x86_64-w64-mingw32/lib/libz.a
script_hash=$(cat "${BASH_SOURCE[0]}" "$patch_file" "$toolchain" | sha256sum | cut -c1-10)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/qorv
mkdir -p "$cache_root"
exec 9>"$cache_root/xlsxwriter-windows.lock"
flock 9

# The source package: a deb-src line for the release is added when apt has none (as for the Qt).
qorv_need_deb_src libxlsxwriter >&2
version=$(apt-cache showsrc libxlsxwriter | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$version" ] || { log "no source package libxlsxwriter"; exit 1; }
prefix="$cache_root/xlsxwriter-$(echo "$version" | tr -c 'A-Za-z0-9.\n' '-')-mingw-$script_hash"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

build="$prefix.build"
rm -rf "$build" "$prefix"
mkdir -p "$build"
start=$(date +%s)
logfile="$build/log"
fail() { log "failed: $1; the last lines of $logfile:"; tail -n 30 "$logfile" >&2; exit 1; }
(cd "$build" && apt-get source -qq "libxlsxwriter=$version") >>"$logfile" 2>&1 || fail "apt-get source libxlsxwriter"
src=$(find "$build" -maxdepth 1 -mindepth 1 -type d -name 'libxlsxwriter-*' | head -n 1)
[ -n "$src" ] || fail "no unpacked source"
# Windows: temporary files by their UTF-8 names through the wide-character calls.
patch -d "$src" -p1 < "$patch_file" >>"$logfile" 2>&1 || fail "patch"
cmake -S "$src" -B "$build/b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DUSE_DTOA_LIBRARY=ON \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY="$zlib" >>"$logfile" 2>&1 || fail "configure"
cmake --build "$build/b" --parallel "${QORV_JOBS:-4}" >>"$logfile" 2>&1 || fail "build"
cmake --install "$build/b" >>"$logfile" 2>&1 || fail "install"
cp "$zlib" "$prefix/lib/libz.a"
rm -rf "$build"
echo "$version built in $(( $(date +%s) - start )) s" > "$prefix/.complete"
log "installed in $prefix in $(( $(date +%s) - start )) s"
echo "$prefix"
