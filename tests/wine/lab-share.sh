#!/usr/bin/env bash
# A lab's share for the Windows suites under Wine: one folder seen as the network folder
# \\qorvlab\qorv and as the mapped drive Q:, as a Windows station sees a share of its lab, and a
# share nobody may write (a read-only mount, even for root) as \\qorvlab\readonly.
# Usage: lab-share.sh FOLDER        make them (WINEPREFIX names the prefix; made if it is not yet)
#        lab-share.sh --remove FOLDER
set -euo pipefail
: "${WINEPREFIX:?lab-share.sh: WINEPREFIX is not set}"
if [ "$1" = --remove ]; then
  umount "$2/readonly" 2>/dev/null || true
  exit 0
fi
folder=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/wine-prefix.sh"
umount "$folder/readonly" 2>/dev/null || true
rm -rf "$folder"
mkdir -p "$folder/share" "$folder/readonly" "$folder/readonly-source/ПК-1" "$WINEPREFIX/dosdevices/unc/qorvlab"
ln -sfn "$folder/share" "$WINEPREFIX/dosdevices/unc/qorvlab/qorv"
ln -sfn "$folder/share" "$WINEPREFIX/dosdevices/q:"
# Where mounts cannot be made here, the read-only share is missing and its test says so.
if mount --bind "$folder/readonly-source" "$folder/readonly" 2>/dev/null; then
  mount -o remount,bind,ro "$folder/readonly" || umount "$folder/readonly"
fi
ln -sfn "$folder/readonly" "$WINEPREFIX/dosdevices/unc/qorvlab/readonly"
