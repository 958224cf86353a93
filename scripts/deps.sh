# Sourced by ./run, ./test and ./bench: install the Debian packages the build and the tests need.
# Usage: qorv_need_packages PACKAGE...   (installs what is missing; not root: prints the line, exits 1)

QORV_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libasound2-dev
  libx11-dev libxtst-dev libxlsxwriter-dev libpq-dev libreadstat-dev fonts-liberation2 fonts-dejavu-core fontconfig qt6-translations-l10n)
QORV_TEST_PACKAGES=(xvfb xauth x11-xkb-utils x11-utils xdotool imagemagick sox python3 poppler-utils clang-tidy strace
  desktop-file-utils appstream python3-openpyxl libreoffice-calc-nogui pspp
  nfs-kernel-server samba cifs-utils smbnetfs e2fsprogs iproute2 openbox at-spi2-core python3-pyatspi dbus-x11 python3-fusepy postgresql-15 openssl)
QORV_BENCH_PACKAGES=(xvfb xauth python3 python3-pandas nodejs)
QORV_PACKAGE_PACKAGES=(dpkg-dev file gzip lintian)
# The Windows build (scripts/qt-windows.sh, ./build-windows) and its tests under Wine.
QORV_WINDOWS_BUILD_PACKAGES=(cmake ninja-build perl dpkg-dev xz-utils qt6-base-dev qt6-base-dev-tools
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip
  qt6-translations-l10n libz-mingw-w64-dev patch nsis fonts-liberation2)
QORV_WINDOWS_TEST_PACKAGES=(wine wine64 xvfb xauth x11-xkb-utils x11-utils xdotool imagemagick python3
  fonts-liberation2 fonts-dejavu-core poppler-utils python3-openpyxl locales
  cups-daemon cups-client cups-core-drivers ghostscript)

qorv_missing_packages() {
  local p missing=()
  # A package whose triggers are still to run (triggers-pending, triggers-awaited) is unpacked
  # and configured: it is there.
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null \
      | grep -qxE 'installed|triggers-pending|triggers-awaited' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
}

qorv_need_packages() {
  local missing
  mapfile -t missing < <(qorv_missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  qorv_apt update -qq
  qorv_apt install -y -qq --no-install-recommends "${missing[@]}"
}

# The locks apt and dpkg hold while another program installs (apt, unattended-upgrades, a
# software centre): while one is held we wait, rather than fail at once.
QORV_APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

qorv_apt_lock_holder() { # prints "COMMAND (process PID)" of a program holding one of them
  lslocks -n -o PID,COMMAND,PATH 2>/dev/null | awk -v locks="${QORV_APT_LOCKS[*]}" '
    BEGIN { n = split(locks, l, " "); for (i = 1; i <= n; i++) held[l[i]] = 1 }
    ($3 in held) { print $2 " (process " $1 ")"; exit }'
}

# apt-get ARGS..., after waiting (QORV_APT_WAIT seconds at most, default 900) for the locks;
# said once, and a clear sentence if they never free.
qorv_apt() {
  local limit=${QORV_APT_WAIT:-900} start=$SECONDS said= holder left err status span
  span="$((limit / 60)) min"
  [ "$limit" -ge 120 ] || span="$limit s"
  err=$(mktemp)
  while :; do
    holder=$(qorv_apt_lock_holder)
    left=$((limit - (SECONDS - start)))
    if [ -n "$holder" ]; then
      if [ -z "$said" ]; then
        echo "Another program, $holder, is installing packages: waiting up to $span for it to finish."
        said=1
      fi
      if [ "$left" -le 0 ]; then
        echo "The package manager is still held by $holder after $span: let it finish (or stop it), then run this again." >&2
        rm -f "$err"
        exit 1
      fi
      sleep 2
      continue
    fi
    # A lock taken between our look and apt's own is waited for by apt (dpkg's) or by us (the lists').
    status=0
    apt-get -o DPkg::Lock::Timeout="$((left > 0 ? left : 1))" "$@" 2> >(tee "$err" >&2) || status=$?
    wait
    if [ $status -ne 0 ] && grep -q 'Could not get lock' "$err"; then
      if [ $((SECONDS - start)) -lt "$limit" ]; then
        continue
      fi
      echo "The package manager stayed locked by another program for $span: let it finish (or stop it), then run this again." >&2
      rm -f "$err"
      exit 1
    fi
    rm -f "$err"
    return $status
  done
}

# Debian's source package PACKAGE must be known to apt: a deb-src line for the release is added
# when apt has none (as root). scripts/qt-windows.sh keeps its own copy of these lines: its text
# keys the cached Qt.
qorv_need_deb_src() { # PACKAGE
  apt-cache showsrc "$1" 2>/dev/null | grep -q "^Package: $1\$" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "The source package $1 is needed: add a deb-src line for bookworm to apt's sources (as root)." >&2
    exit 1
  fi
  echo "Adding deb-src for bookworm to apt's sources" >&2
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
  apt-get update -qq
}

qorv_configure_and_build() { # BUILD_DIR [cmake args...]
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$QORV_ROOT" -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir"
}
