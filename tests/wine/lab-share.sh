#!/usr/bin/env bash
# A lab's share for the Windows suites under Wine: one folder seen as the network folder
# \\qorvlab\qorv and as the mapped drive Q:, as a Windows station sees a share of its lab.
# Usage: lab-share.sh FOLDER    (WINEPREFIX names the prefix; made here if it is not yet)
set -euo pipefail
: "${WINEPREFIX:?lab-share.sh: WINEPREFIX is not set}"
folder=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/wine-prefix.sh"
rm -rf "$folder"
mkdir -p "$folder" "$WINEPREFIX/dosdevices/unc/qorvlab"
ln -sfn "$folder" "$WINEPREFIX/dosdevices/unc/qorvlab/qorv"
ln -sfn "$folder" "$WINEPREFIX/dosdevices/q:"
