#!/usr/bin/env python3
"""What `cmake --install` puts where the Debian package takes it from: the file list, the
desktop entry and AppStream metadata through their validators, every icon at its size."""
import gzip
import os
import struct
import subprocess
import sys
import tempfile

build, version = sys.argv[1], sys.argv[2]

EXPECTED = {
    "usr/bin/qorv",
    "usr/bin/qorv-report",
    "usr/bin/qorv-desk",
    "usr/share/applications/qorv.desktop",
    "usr/share/applications/qorv-desk.desktop",
    "usr/share/metainfo/io.qorv.Qorv.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/qorv.svg",
    "usr/share/doc/qorv/guide-ru.md",
    "usr/share/doc/qorv/copyright",
    "usr/share/doc/qorv/changelog.gz",
    "usr/share/man/man1/qorv.1.gz",
    "usr/share/man/man1/qorv-report.1.gz",
    "usr/share/man/man1/qorv-desk.1.gz",
    "usr/share/man/ru/man1/qorv.1.gz",
    "usr/share/man/ru/man1/qorv-report.1.gz",
    "usr/share/qorv/postgresql/qorv.sql",
} | {f"usr/share/icons/hicolor/{s}x{s}/apps/qorv.png" for s in (16, 24, 32, 48, 64, 128, 256)}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG")
    return struct.unpack(">II", head[16:24])


def run(*cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    check(p.returncode == 0, f"{' '.join(cmd)} exited {p.returncode}:\n{p.stdout}{p.stderr}")
    return p.stdout + p.stderr


with tempfile.TemporaryDirectory() as root:
    env = dict(os.environ, DESTDIR=root)
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    found = {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}
    check(found == EXPECTED, f"installed files differ: missing {sorted(EXPECTED - found)}, "
                             f"unexpected {sorted(found - EXPECTED)}")
    at = lambda rel: os.path.join(root, rel)
    for rel in ("usr/bin/qorv", "usr/bin/qorv-report", "usr/bin/qorv-desk"):
        check(os.access(at(rel), os.X_OK), f"{rel} is not executable")

    run("desktop-file-validate", at("usr/share/applications/qorv.desktop"))
    desktop = open(at("usr/share/applications/qorv.desktop"), encoding="utf-8").read()
    for line in ("Name=QORV — Методика Шварца", "Categories=Education;Science;", "Icon=qorv",
                 "Terminal=false", "Exec=qorv"):
        check(line in desktop.splitlines(), f"qorv.desktop lacks {line!r}")

    run("desktop-file-validate", at("usr/share/applications/qorv-desk.desktop"))
    desk = open(at("usr/share/applications/qorv-desk.desktop"), encoding="utf-8").read()
    for line in ("Name=QORV — результаты", "Exec=qorv-desk", "Icon=qorv", "Terminal=false"):
        check(line in desk.splitlines(), f"qorv-desk.desktop lacks {line!r}")

    metainfo = at("usr/share/metainfo/io.qorv.Qorv.metainfo.xml")
    run("appstreamcli", "validate", "--no-net", metainfo)
    check(f'<release version="{version}"' in open(metainfo, encoding="utf-8").read(),
          f"metainfo does not name release {version}")

    for s in (16, 24, 32, 48, 64, 128, 256):
        size = png_size(at(f"usr/share/icons/hicolor/{s}x{s}/apps/qorv.png"))
        check(size == (s, s), f"icon {s}x{s} is {size}")

    copyright_text = open(at("usr/share/doc/qorv/copyright"), encoding="utf-8").read() \
        if os.path.exists(at("usr/share/doc/qorv/copyright")) else ""
    check("License: Expat" in copyright_text and "LICENSE" in copyright_text,
          "copyright does not name the MIT (Expat) licence and the LICENSE file")
    first = ""
    if os.path.exists(at("usr/share/doc/qorv/changelog.gz")):
        with gzip.open(at("usr/share/doc/qorv/changelog.gz"), "rt", encoding="utf-8") as f:
            first = f.readline()
    check(first.startswith(f"qorv ({version}) "), f"changelog starts {first!r}")

for f in failures:
    print("FAIL:", f)
print("install layout:", "bad" if failures else "good", f"({len(EXPECTED)} files)")
sys.exit(1 if failures else 0)
