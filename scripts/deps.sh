# Sourced by ./run, ./test and ./bench: install the Debian packages the build and the tests need.
# Usage: qorv_need_packages PACKAGE...   (installs what is missing; not root: prints the line, exits 1)

QORV_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libasound2-dev
  libx11-dev libxtst-dev libxlsxwriter-dev libpq-dev fonts-liberation2 fonts-dejavu-core fontconfig qt6-translations-l10n)
QORV_TEST_PACKAGES=(xvfb xauth x11-xkb-utils x11-utils xdotool imagemagick sox python3 poppler-utils clang-tidy strace
  desktop-file-utils appstream python3-openpyxl libreoffice-calc-nogui pspp
  nfs-kernel-server samba cifs-utils smbnetfs e2fsprogs openbox python3-fusepy postgresql-15 openssl)
QORV_BENCH_PACKAGES=(xvfb xauth python3 python3-pandas)
QORV_PACKAGE_PACKAGES=(dpkg-dev file gzip lintian)
# The Windows build (scripts/qt-windows.sh, ./build-windows) and its tests under Wine.
QORV_WINDOWS_BUILD_PACKAGES=(cmake ninja-build perl dpkg-dev xz-utils qt6-base-dev qt6-base-dev-tools
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip
  qt6-translations-l10n)
QORV_WINDOWS_TEST_PACKAGES=(wine wine64 xvfb xauth x11-xkb-utils x11-utils xdotool imagemagick python3
  fonts-liberation2 fonts-dejavu-core)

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
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

qorv_configure_and_build() { # BUILD_DIR [cmake args...]
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$QORV_ROOT" -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir"
}
