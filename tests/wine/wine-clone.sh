#!/usr/bin/env bash
# Makes TARGET a fresh Wine prefix of its own, a copy of the ready prefix TEMPLATE (see
# wine-prefix.sh) in about a second: the program files Wine only ever reads (its DLLs and EXEs,
# nine tenths of the 700 MB) are hard links, everything else (the registry, the profile) is copied.
# A test in a prefix of its own has its own wineserver, registry, users and C: drive, as a PC
# of its own would. Usage: wine-clone.sh TEMPLATE TARGET
set -euo pipefail
template=$1 target=$2
[ -f "$template/.qorv-ready" ] || { echo "wine-clone.sh: $template is no ready prefix" >&2; exit 1; }
WINEPREFIX=$target wineserver -k 2>/dev/null || true
rm -rf "$target"
mkdir -p "$target"
(cd "$template" && find . -mindepth 1 -type d -printf '%P\0' | (cd "$target" && xargs -0 -r mkdir -p))
(cd "$template" && find . \( -type f -o -type l \) -printf '%P\0') | while IFS= read -r -d '' f; do
  case "$f" in
  *.dll|*.exe|*.sys|*.drv|*.ocx|*.cpl|*.acm|*.tlb|*.ax|*.ds|*.msstyles|*.ttf|*.fon|*.nls)
    [ -L "$template/$f" ] && cp -a "$template/$f" "$target/$f" || ln "$template/$f" "$target/$f" ;;
  *) cp -a "$template/$f" "$target/$f" ;;
  esac
done
