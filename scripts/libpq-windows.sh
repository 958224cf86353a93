#!/usr/bin/env bash
# Makes (once) a static libpq with OpenSSL for 64-bit Windows from Debian's own source packages
# (openssl, postgresql-15), cross-built with mingw-w64, and prints its install prefix on stdout:
# include/ (libpq-fe.h, postgres_ext.h, pg_config_ext.h, openssl/) and lib/ (libpq.a,
# libpgcommon_shlib.a, libpgport_shlib.a, libssl.a, libcrypto.a).
#
#   scripts/libpq-windows.sh               # the prefix, building it first when the cache lacks it
#   QORV_LIBPQ_JOBS=2 scripts/libpq-windows.sh
#
# ./build-windows calls it. Only what libpq's TLS needs is built: OpenSSL without the ciphers,
# protocols and formats a client of PostgreSQL never uses (less than half of its code), and
# libpq's objects alone (a mingw build of PostgreSQL makes libpq.a the DLL's import library).
# The cache (~/.cache/qorv/libpq-...) only saves time.
set -euo pipefail

QORV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$QORV_ROOT/scripts/deps.sh"

log() { echo "libpq-windows: $*" >&2; }

qorv_need_packages "${QORV_WINDOWS_BUILD_PACKAGES[@]}" libpq-dev openssl >&2

pg_version=$(dpkg-query -W -f='${source:Version}' libpq-dev)      # e.g. 15.18-0+deb12u1
ssl_version=$(dpkg-query -W -f='${source:Version}' openssl)       # e.g. 3.0.19-1~deb12u2
script_hash=$(cat "${BASH_SOURCE[0]}" | sha256sum | cut -c1-10)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/qorv
key="$(echo "pg$pg_version-ssl$ssl_version" | tr -c 'A-Za-z0-9.\n' '-')-$script_hash"
prefix="$cache_root/libpq-mingw-$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache_root"
exec 9>"$cache_root/libpq-windows.lock"
log "waiting for the cache lock"; flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# The source packages need a deb-src line; scripts/qt-windows.sh adds the same one.
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Package: openssl'; then
  [ "$(id -u)" -eq 0 ] || { log "needs a deb-src line for bookworm in apt's sources (run as root)"; exit 1; }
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

build="$cache_root/build-libpq-mingw-$key"
logfile="$cache_root/libpq-mingw-$key.log"
rm -rf "$build" "$prefix"
mkdir -p "$build" "$prefix"
jobs=${QORV_LIBPQ_JOBS:-$(nproc)}
: > "$logfile"
fail() { log "failed: $1; the last lines of $logfile:"; tail -n 40 "$logfile" >&2; exit 1; }
cross=x86_64-w64-mingw32
export CC=$cross-gcc-posix AR=$cross-ar RANLIB=$cross-ranlib

# The installed version's source first, else the newest one a mirror serves.
fetch() { # PACKAGE VERSION
  local v
  for v in "$2" $(apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -rV); do
    (cd "$build" && apt-get source -qq "$1=$v") && return 0
  done
  return 1
}
start=$(date +%s)
{ fetch openssl "$ssl_version" && fetch postgresql-15 "$pg_version"; } >>"$logfile" 2>&1 || fail "apt-get source"
fetched=$(date +%s)
ssl_src=$(find "$build" -maxdepth 1 -mindepth 1 -type d -name 'openssl-*' | head -n 1)
pg_src=$(find "$build" -maxdepth 1 -mindepth 1 -type d -name 'postgresql-15-*' | head -n 1)
[ -n "$ssl_src" ] && [ -n "$pg_src" ] || fail "no unpacked source"

log "building OpenSSL ($ssl_version) for Windows with $jobs jobs; log: $logfile"
(cd "$ssl_src" && ./Configure mingw64 no-shared no-tests no-module no-engine no-legacy \
    no-aria no-bf no-camellia no-cast no-cms no-cmp no-comp no-ct no-dgram no-dtls no-gost no-idea \
    no-md4 no-mdc2 no-ocb no-ocsp no-rc2 no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash \
    no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ssl3 no-tls1 no-tls1_1 no-ts no-whirlpool \
    --prefix="$prefix" --libdir=lib \
  && make -j"$jobs" build_libs && make install_dev) >>"$logfile" 2>&1 || fail "OpenSSL"
ssl_done=$(date +%s)

log "building libpq ($pg_version) for Windows with $jobs jobs"
(cd "$pg_src" && ./configure --host=$cross --with-ssl=openssl --without-readline --without-zlib \
    --without-icu --with-includes="$prefix/include" --with-libraries="$prefix/lib" --prefix="$prefix" \
  && make -j"$jobs" -C src/interfaces/libpq all-static-lib) >>"$logfile" 2>&1 || fail "libpq"
mkdir -p "$prefix/include" "$prefix/lib"
# The archive of libpq's own objects (not its version resource, which would clash with ours).
(cd "$pg_src/src/interfaces/libpq" && rm -f "$prefix/lib/libpq.a" \
  && $AR crs "$prefix/lib/libpq.a" $(ls ./*.o | grep -v libpqrc.o)) >>"$logfile" 2>&1 || fail "libpq.a"
$AR t "$prefix/lib/libpq.a" | grep -qx fe-connect.o || fail "libpq.a holds no fe-connect.o"
# libpq's own few pthread functions for Windows (over its own mutex type) would clash with the
# toolchain's winpthreads that the program's threads use: libpq's keep a name of their own.
for f in self getspecific setspecific mutex_init mutex_lock mutex_unlock; do echo "pthread_$f pq_pthread_$f"; done \
  > "$build/pthread.syms"
$cross-objcopy --redefine-syms="$build/pthread.syms" "$prefix/lib/libpq.a" >>"$logfile" 2>&1 || fail "objcopy"
# OpenSSL's old MD5_* functions (libcrypto's own md5 uses them) would clash with the md5.c that
# libxlsxwriter carries under the same names: OpenSSL's keep a name of their own.
for f in MD5 MD5_Init MD5_Update MD5_Final MD5_Transform; do echo "$f qorv_ossl_$f"; done > "$build/md5.syms"
for lib in libcrypto.a libssl.a; do
  $cross-objcopy --redefine-syms="$build/md5.syms" "$prefix/lib/$lib" >>"$logfile" 2>&1 || fail "objcopy $lib"
done
cp "$pg_src/src/common/libpgcommon_shlib.a" "$pg_src/src/port/libpgport_shlib.a" "$prefix/lib/"
cp "$pg_src/src/interfaces/libpq/libpq-fe.h" "$pg_src/src/include/postgres_ext.h" \
   "$pg_src/src/include/pg_config_ext.h" "$prefix/include/"
end=$(date +%s)
log "sources $((fetched - start)) s, OpenSSL $((ssl_done - fetched)) s, libpq $((end - ssl_done)) s, in all $((end - start)) s"
rm -rf "$build"
touch "$prefix/.complete"
echo "$prefix"
