#!/usr/bin/env bash
# clang-tidy (the check set in .clang-tidy) over the program's sources: app/, survey/, store/,
# platform/, report/, desk/, benchmarks/ and tests/, with the compile commands of a build folder. A file
# is checked again only when it, one of the project's headers or the check set has changed since
# it last ran clean, so that ./test pays for the full run once. Each file checked is printed as
# it is done, "clang-tidy: findings in FILE" before a file's findings; QORV_JOBS files at once.
# Usage: scripts/tidy.sh BUILD_DIR     (exit status 1 if any check fires)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
db=$build/compile_commands.json
stamps=$build/tidy-stamps
mkdir -p "$stamps"
tidy=$(command -v clang-tidy || command -v clang-tidy-14) || {
  echo "tidy.sh: no clang-tidy found (Debian package clang-tidy)" >&2
  exit 1
}

srcdirs=(app survey store platform report desk benchmarks tests)
dirs=$(IFS='|'; echo "${srcdirs[*]}")
mapfile -t files < <(grep -o '"file": "[^"]*"' "$db" | sed 's/"file": "\(.*\)"/\1/' \
  | grep -E "^$root/($dirs)/([^/]+/)?[^/]+\.cpp$" | sort -u)
mapfile -t headers < <(cd "$root" && find "${srcdirs[@]}" -name '*.h' | sort)
common=$(cd "$root" && cat .clang-tidy "${headers[@]}" | sha1sum | cut -c1-40)

todo=()
for f in "${files[@]}"; do
  key=$( (echo "$common"; cat "$f") | sha1sum | cut -c1-40)
  stamp=$stamps/$(echo "$f" | sha1sum | cut -c1-40)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$key" ]; then
    todo+=("$f")
  fi
done
echo "clang-tidy: ${#todo[@]} of ${#files[@]} files to check"
[ ${#todo[@]} -eq 0 ] && exit 0

progress=$(mktemp)
trap 'rm -f "$progress"' EXIT
check_one() { # FILE: check it; on a clean run, remember its key
  local f=$1 out status=0 done
  out=$("$tidy" -p "$build" --quiet "$f" 2>&1) || status=$?
  done=$(flock "$progress" sh -c 'echo x >> "$0"; wc -l < "$0"' "$progress")
  if [ $status -eq 0 ]; then
    local key
    key=$( (echo "$common"; cat "$f") | sha1sum | cut -c1-40)
    echo "$key" > "$stamps/$(echo "$f" | sha1sum | cut -c1-40)"
    echo "clang-tidy [$done/$total] ${f#"$root"/}"
  else
    { echo "clang-tidy: findings in ${f#"$root"/}"
      printf '%s\n' "$out" | grep -v '^[0-9]* warnings\? generated\.$'; } | flock "$progress" cat
    return 1
  fi
}
export -f check_one
total=${#todo[@]}
export tidy build stamps common progress total root
printf '%s\0' "${todo[@]}" | xargs -0 -n 1 -P "${QORV_JOBS:-$(nproc)}" bash -c 'check_one "$0"'
