#!/usr/bin/env python3
"""Writes the Windows zip: the given files at its top, names in UTF-8 (flagged, as Explorer reads
them), the same bytes on every run for the same files."""
import os
import sys
import zipfile

out, files = sys.argv[1], sys.argv[2:]
tmp = out + ".tmp"
with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for path in files:
        info = zipfile.ZipInfo(os.path.basename(path), date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(path, "rb") as f:
            z.writestr(info, f.read())
os.replace(tmp, out)
