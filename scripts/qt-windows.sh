#!/usr/bin/env bash
# Makes (once) a static, release Qt 6 qtbase for 64-bit Windows from Debian's own source package,
# cross-built with mingw-w64 and Debian's host Qt tools, and prints its install prefix on stdout.
#
#   scripts/qt-windows.sh            # the prefix, building it first when the cache lacks it
#   QORV_QT_JOBS=8 scripts/qt-windows.sh
#
# The cache is ~/.cache/qorv/qt-<qt version>-mingw-<Debian source version>-<hash of this script and
# the toolchain file>/ (or under $XDG_CACHE_HOME). It only saves time: without it the same Qt is
# built again. A prefix counts only once its .complete stamp is written, after the install; the
# build tree (about 4 GB) is removed then.
set -euo pipefail

QORV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$QORV_ROOT/scripts/deps.sh"

log() { echo "qt-windows: $*" >&2; }

qorv_need_packages "${QORV_WINDOWS_BUILD_PACKAGES[@]}" >&2

host_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)   # e.g. 6.4.2+dfsg-10
qt_version=${host_version%%+*}; qt_version=${qt_version%%-*}
toolchain="$QORV_ROOT/cmake/mingw-w64-x86_64.cmake"
script_hash=$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-10)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/qorv
key="$(echo "$host_version" | tr -c 'A-Za-z0-9.\n' '-')-$script_hash"
prefix="$cache_root/qt-$qt_version-mingw-$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/qt-windows.lock"
log "waiting for the cache lock" ; flock 9   # another run may be building the same Qt
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# The source package: a deb-src line for the release is added when apt has none.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
  [ "$(id -u)" -eq 0 ] || { log "needs a deb-src line for bookworm in apt's sources (run as root)"; exit 1; }
  log "adding deb-src for bookworm to apt's sources"
  cat > /etc/apt/sources.list.d/qorv-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -qq >&2
fi

build="$cache_root/build-qt-$qt_version-mingw-$key"
logfile="$cache_root/qt-$qt_version-mingw-$key.log"
rm -rf "$build" "$prefix"
mkdir -p "$build" "$prefix"
# qt.toolchain.cmake in the installed Qt names this file by its absolute path: keep it in the prefix.
cp "$toolchain" "$prefix/mingw-w64-x86_64.cmake"

jobs=${QORV_QT_JOBS:-$(nproc)}
start=$(date +%s)
log "building Qt $qt_version ($host_version) for Windows with $jobs jobs; log: $logfile"
: > "$logfile"
fail() { log "failed: $1; the last lines of $logfile:"; tail -n 40 "$logfile" >&2; exit 1; }

(cd "$build" && { apt-get source -qq "qt6-base=$host_version" || apt-get source -qq qt6-base; }) \
  >>"$logfile" 2>&1 || fail "apt-get source qt6-base"
src=$(find "$build" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$src" ] || fail "no unpacked source"

mkdir -p "$build/b"
# Left out what no program of ours uses: SQL, XML, and Network with its TLS and TUIO plugins
# (about 110 of the build's 1,288 steps; the Direct2D platform plugin cannot go: the Windows
# platform plugin's DirectWrite font database is built with it). Print Support stays on:
# qorv-desk prints through Windows' own print dialog and spooler (in Qt 6 the Windows print
# engine lives in the PrintSupport library itself: no plugin to import).
(cd "$build/b" && "$src/configure" -prefix "$prefix" \
  -release -static -static-runtime -xplatform win32-g++ -qt-host-path /usr \
  -nomake examples -nomake tests \
  -no-opengl -no-dbus -no-feature-vulkan \
  -no-feature-tabletevent \
  -no-feature-sql -no-feature-xml -no-feature-network \
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -qt-doubleconversion \
  -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >>"$logfile" 2>&1 || fail "configure"
log "configured in $(( $(date +%s) - start )) s"
cmake --build "$build/b" --parallel "$jobs" >>"$logfile" 2>&1 || fail "build"
log "built in $(( $(date +%s) - start )) s"
cmake --install "$build/b" >>"$logfile" 2>&1 || fail "install"

rm -rf "$build"
echo "$host_version built in $(( $(date +%s) - start )) s with $jobs jobs" > "$prefix/.complete"
log "installed in $prefix in $(( $(date +%s) - start )) s"
echo "$prefix"
