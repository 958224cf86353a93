#!/usr/bin/env bash
# scripts/deps.sh when another program holds apt's or dpkg's lock: it waits, says so once, and
# fails with one clear sentence if the lock never frees. lslocks, apt-get, id and dpkg-query are
# stand-ins; nothing is installed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat > "$fake/id" <<'FAKE'
#!/bin/sh
echo 0
FAKE
cat > "$fake/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
# Held for the first $HELD looks (count kept in $fake/looks); HELD=forever never frees.
cat > "$fake/lslocks" <<'FAKE'
#!/bin/sh
n=$(cat "$FAKE/looks" 2>/dev/null || echo 0)
echo $((n + 1)) > "$FAKE/looks"
if [ "$HELD" = forever ] || [ "$n" -lt "$HELD" ]; then
  echo " 4242 unattended-upgr /var/lib/dpkg/lock-frontend"
fi
echo " 77 flock /root/.cache/other.lock"
FAKE
# Fails like apt's own lock race for the first $RACES calls, then records its arguments.
cat > "$fake/apt-get" <<'FAKE'
#!/bin/sh
n=$(cat "$FAKE/calls" 2>/dev/null || echo 0)
echo $((n + 1)) > "$FAKE/calls"
if [ "$n" -lt "$RACES" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 99 (apt-get)" >&2
  exit 100
fi
echo "$*" >> "$FAKE/args"
FAKE
chmod +x "$fake"/*
export PATH="$fake:$PATH" FAKE=$fake

status=0
run() { # HELD RACES WAIT: the output and exit status of one install
  rm -f "$fake/looks" "$fake/calls" "$fake/args"
  HELD=$1 RACES=$2 QORV_APT_WAIT=$3 bash -c 'QORV_ROOT=$0; source "$0/scripts/deps.sh"; qorv_need_packages somepkg' "$root" 2>&1
}
fail() { echo "FAIL: $*"; status=1; }

out=$(run 2 0 60); rc=$?
[ $rc -eq 0 ] || fail "a lock that frees: exit status $rc, output: $out"
[ "$(grep -c 'waiting' <<<"$out")" -eq 1 ] || fail "a lock that frees: not said exactly once: $out"
grep -q 'unattended-upgr (process 4242)' <<<"$out" || fail "the holder is not named: $out"
grep -q -- '-o DPkg::Lock::Timeout=' "$fake/args" || fail "apt-get was not given dpkg's lock timeout: $(cat "$fake/args")"
grep -q 'install -y -qq --no-install-recommends somepkg' "$fake/args" || fail "the package was not installed: $(cat "$fake/args")"
[ $status -eq 0 ] && echo "ok: waits for a held lock, says so once, then installs"

out=$(run 0 1 60); rc=$?
{ [ $rc -eq 0 ] && [ "$(grep -c install "$fake/args")" -eq 1 ]; } || fail "a lock taken between the look and apt's own: status $rc, output: $out"
[ $status -eq 0 ] && echo "ok: a lock race in apt-get is waited out too"

out=$(run forever 0 2); rc=$?
[ $rc -eq 1 ] || fail "a lock that never frees: exit status $rc (want 1)"
grep -q 'still held by unattended-upgr (process 4242) after .*run this again' <<<"$out" \
  || fail "a lock that never frees: no clear sentence: $out"
[ ! -e "$fake/args" ] || fail "apt-get ran although the lock never freed"
[ $status -eq 0 ] && echo "ok: a lock that never frees fails with one sentence"
exit $status
