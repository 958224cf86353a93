#!/usr/bin/env bash
# scripts/deps.sh against a stand-in dpkg-query: which package states count as installed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat > "$fake/dpkg-query" <<'FAKE'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE: the state is the package's name up to its first '.'
case "$3" in
  unknown.*) echo "dpkg-query: no packages found matching $3" >&2; exit 1 ;;
  *) printf '%s' "${3%%.*}" ;;
esac
FAKE
chmod +x "$fake/dpkg-query"
export PATH="$fake:$PATH"
QORV_ROOT=$root
source "$root/scripts/deps.sh"

status=0
check() { # STATE EXPECTED(missing|present)
  local got
  got=$(qorv_missing_packages "$1.pkg")
  if { [ "$2" = missing ] && [ "$got" != "$1.pkg" ]; } || { [ "$2" = present ] && [ -n "$got" ]; }; then
    echo "FAIL: a package in state $1 should be $2, deps.sh said: '${got}'"
    status=1
  else
    echo "ok: $1 is $2"
  fi
}
check installed present
check triggers-pending present
check triggers-awaited present
check unpacked missing
check half-configured missing
check half-installed missing
check config-files missing
check not-installed missing
check unknown missing
exit $status
