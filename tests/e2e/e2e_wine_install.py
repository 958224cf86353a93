#!/usr/bin/env python3
"""The Windows installer under Wine, as a school's IT person and a psychologist meet it.

In a fresh Wine prefix: an older release installed silently (/S, no administrator rights asked),
the files, the Start menu entries and the uninstaller's entry for «Приложения и возможности»
(HKCU) checked; the settings written as an operator would; then a whole test run by X input in
the program the Start menu entry «QORV — Методика Шварца» points at (its target read from the
shortcut itself); then «QORV — результаты» started from its entry's target over those results
(its window shown, closed with Alt+F4, status 0); then this release installed over the older one (/S): the results and the
settings byte for byte as they were, the programs and the entry's version the new ones; then the
uninstaller as Windows runs it (the entry's QuietUninstallString): programs, entries and the
registration gone, the results and the settings still there.

Usage: e2e_wine_install.py SETUP_EXE NSI_SCRIPT DIST_DIR QORV_VERSION
Screenshots go to $QORV_SHOTS_DIR (default ./shots), named 22-wine-install-*.png.
"""

import os
import re
import shlex
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_real_input as base  # noqa: E402
import e2e_wine  # noqa: E402
from e2e_real_input import Failure, log  # noqa: E402

OLD_VERSION = "2.00"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QORV"
ENTRIES = ["QORV — Методика Шварца.lnk", "QORV — баллы и отчёты.lnk", "QORV — результаты.lnk"]
INSTALLED = ["qorv.exe", "qorv-desk.exe", "qorv-report.exe", "ПРОЧТИТЕ.txt", "LICENSE.txt", "LICENSE-Liberation-fonts.txt",
             "uninstall.exe"]
SETTINGS = "[General]\r\nStation=PC-07\r\n"


def shortcut_target(path):
    """The target and working folder of a Windows shell link (.lnk), read from the file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x4c\x00\x00\x00":
        raise Failure("%s is no shell link" % path)
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        info = at
        size, header, info_flags = struct.unpack_from("<III", data, info)
        base_offset = struct.unpack_from("<I", data, info + 16)[0]
        if header >= 0x24:  # the Unicode form of the local base path
            wide = struct.unpack_from("<I", data, info + 28)[0]
            end = data.index(b"\x00\x00", info + wide)
            while (end - info - wide) % 2:
                end = data.index(b"\x00\x00", end + 1)
            target = data[info + wide:end].decode("utf-16-le")
        elif info_flags & 1:
            target = data[info + base_offset:data.index(b"\x00", info + base_offset)].decode("cp1252", "replace")  # the ANSI form: this prefix runs under 1252
        at += size
    strings = {}
    unicode = bool(flags & 0x80)
    for flag, name in ((0x04, "name"), (0x08, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if unicode else 1
            raw = data[at:at + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1")
            at += count * width
    if not target:
        raise Failure("%s names no target" % path)
    return target, strings.get("workdir", "")


class InstallRun(e2e_wine.WineRun):
    SHOT_PREFIX = "22-wine-install"

    def __init__(self, args, shots):
        self.setup, self.nsi, self.dist, self.version = args
        super().__init__(None, shots)
        self.results_before = None

    # ------------------------------------------------------------ the prefix's places

    def drive_c(self, windows_path):
        if not windows_path.upper().startswith("C:\\"):
            raise Failure("%s is not on drive C:" % windows_path)
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def profile(self, *parts):
        return os.path.join(self.prefix, "drive_c", "users", e2e_wine.getpass.getuser(), *parts)

    def install_dir(self):
        return self.profile("AppData", "Local", "Programs", "QORV")

    def start_menu(self):
        return self.profile("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")

    def settings_path(self):
        return self.profile("AppData", "Roaming", "QORV", "QORV.ini")

    def registry(self, name):
        """A value of the uninstall entry, read from the prefix's user.reg (wineserver -w first:
        `wine reg query` would print it in the console's code page, Cyrillic as '?')."""
        self.wine(["wineserver", "-w"])
        section = "[" + UNINSTALL_KEY.split("\\", 1)[1].replace("\\", "\\\\") + "]"
        with open(os.path.join(self.prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            inside = False
            for line in f:
                if line.startswith("["):
                    inside = line.startswith(section)
                elif inside and line.startswith('"%s"=' % name):
                    value = line.rstrip("\n").split("=", 1)[1]
                    if value.startswith('"'):
                        text = value[1:-1]
                        text = re.sub(r"\\x([0-9a-fA-F]{1,4})", lambda m: chr(int(m.group(1), 16)), text)
                        return text.replace('\\"', '"').replace("\\\\", "\\")
                    return value
        return None

    def wine_run(self, args, timeout=120):
        done = subprocess.run(["wine"] + args, env=self.env(), capture_output=True, timeout=timeout)
        return done.returncode

    # ------------------------------------------------------------ the steps

    def make_old_installer(self):
        self.old_setup = os.path.join(self.tmp, "qorv-setup-%s.exe" % OLD_VERSION)
        done = subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", "-X" + "SetCompressor /FINAL zlib",
                               "-DVERSION=" + OLD_VERSION, "-DDIST=" + self.dist, "-DOUTFILE=" + self.old_setup,
                               self.nsi], capture_output=True, timeout=300)
        if done.returncode != 0:
            raise Failure("makensis failed: %s" % done.stdout.decode(errors="replace")[-600:])
        log("older installer %s made" % os.path.basename(self.old_setup))

    def check_installed(self, version):
        for name in INSTALLED:
            if not os.path.isfile(os.path.join(self.install_dir(), name)):
                raise Failure("%s not installed in %s" % (name, self.install_dir()))
        for entry in ENTRIES:
            if not os.path.isfile(os.path.join(self.start_menu(), entry)):
                raise Failure("no Start menu entry %s" % entry)
        found = {name: self.registry(name) for name in ("DisplayName", "DisplayVersion", "QuietUninstallString")}
        if found["DisplayVersion"] != version or found["DisplayName"] != "QORV — Методика Шварца":
            raise Failure("uninstall entry %s holds %s" % (UNINSTALL_KEY, found))
        self.quiet_uninstall = found["QuietUninstallString"]
        log("installed %s: %d files in %s, %d Start menu entries, registered as %s %s"
            % (version, len(INSTALLED), self.install_dir(), len(ENTRIES), found["DisplayName"], version))

    def install_old(self):
        status = self.wine_run([self.old_setup, "/S"])
        if status != 0:
            raise Failure("silent install of %s ended with status %d" % (OLD_VERSION, status))
        self.wine(["wineserver", "-w"])
        self.check_installed(OLD_VERSION)

    def write_settings(self):
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "w", newline="") as f:
            f.write(SETTINGS)

    def start_from_shortcut(self):
        target, workdir = shortcut_target(os.path.join(self.start_menu(), ENTRIES[0]))
        if target.lower() != ("C:\\users\\%s\\AppData\\Local\\Programs\\QORV\\qorv.exe" % e2e_wine.getpass.getuser()).lower():
            raise Failure("the entry points at %s" % target)
        self.qorv = self.drive_c(target)
        log("Start menu entry %s -> %s (working folder %s)" % (ENTRIES[0], target, workdir))
        desk, _ = shortcut_target(os.path.join(self.start_menu(), ENTRIES[2]))
        if desk.lower() != target.lower().replace("qorv.exe", "qorv-desk.exe"):
            raise Failure("the entry %s points at %s" % (ENTRIES[2], desk))
        self.start_app()

    def check_results_file(self):
        super().check_results_file()
        station = self.results_rows()[-1].get("Station")
        if station != "PC-07":
            raise Failure("the row's station is %r, not the settings' PC-07" % station)
        with open(self.results_path(), "rb") as f:
            self.results_before = f.read()

    def screen_cells(self):
        """The screen shrunk to 64 x 48 cells, as RGB bytes: enough to see a window come."""
        shot = self.screenshot()
        return subprocess.run(["convert", shot, "-resize", "64x48!", "-depth", "8", "rgb:-"],
                              capture_output=True, timeout=60, check=True).stdout

    def open_the_desk(self):
        """qorv-desk.exe as its Start menu entry starts it, over the results of the test just
        taken: its window comes up (a static program needing no DLL or plugin beside it) and
        goes again with Alt+F4, status 0."""
        target, _ = shortcut_target(os.path.join(self.start_menu(), ENTRIES[2]))
        self.app = None  # qorv.exe has ended (checked): the desk is the program watched now
        before = self.screen_cells()
        log_path = os.path.join(self.tmp, "qorv-desk.log")
        with open(log_path, "wb") as out:
            desk = subprocess.Popen(["wine", self.drive_c(target)], env=self.env(), stdout=out,
                                    stderr=subprocess.STDOUT, cwd=self.tmp, preexec_fn=base.die_with_parent)

        def shown():
            if desk.poll() is not None:
                raise Failure("qorv-desk.exe exited with status %d at its start" % desk.returncode)
            now = self.screen_cells()
            changed = sum(1 for i in range(0, len(now) - 2, 3) if now[i:i + 3] != before[i:i + 3])
            return changed > len(now) // 3 * 0.3
        self.wait_for("the desk's window", shown, timeout=e2e_wine.WINE_START_TIMEOUT)
        time.sleep(3)  # the list read
        self.save_shot(self.SHOT_PREFIX + "-desk.png")
        self.xdo("key", "alt+F4")
        try:
            status = desk.wait(timeout=30)
        except subprocess.TimeoutExpired:
            desk.kill()
            raise Failure("qorv-desk.exe still runs 30 s after Alt+F4")
        if status != 0:
            raise Failure("qorv-desk.exe exited with status %d" % status)
        log("qorv-desk.exe from «%s» showed its window and closed with status 0" % ENTRIES[2][:-4])

    def upgrade(self):
        status = self.wine_run([self.setup, "/S"])
        if status != 0:
            raise Failure("silent upgrade ended with status %d" % status)
        self.wine(["wineserver", "-w"])
        self.check_installed(self.version)
        with open(os.path.join(self.install_dir(), "qorv.exe"), "rb") as f, \
                open(os.path.join(self.dist, "qorv.exe"), "rb") as g:
            if f.read() != g.read():
                raise Failure("qorv.exe is not the new release's after the upgrade")
        self.check_data_kept("the upgrade")

    def check_data_kept(self, after):
        with open(self.results_path(), "rb") as f:
            if f.read() != self.results_before:
                raise Failure("results.csv changed by %s" % after)
        with open(self.settings_path(), newline="") as f:
            if f.read() != SETTINGS:
                raise Failure("QORV.ini changed by %s" % after)
        log("after %s: results.csv and QORV.ini byte for byte as before" % after)

    def uninstall(self):
        args = shlex.split(self.quiet_uninstall.replace("\\", "/"))
        status = self.wine_run([args[0].replace("/", "\\")] + args[1:])
        if status != 0:
            raise Failure("%s ended with status %d" % (self.quiet_uninstall, status))
        # The uninstaller copies itself away and goes on from there.
        deadline = time.monotonic() + 60
        while os.path.exists(self.install_dir()) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.wine(["wineserver", "-w"])
        if os.path.exists(self.install_dir()):
            raise Failure("%s still there after the uninstaller: %s" % (self.install_dir(), os.listdir(self.install_dir())))
        left = [e for e in ENTRIES if os.path.exists(os.path.join(self.start_menu(), e))]
        if left:
            raise Failure("Start menu entries left: %s" % left)
        if self.registry("DisplayName") is not None:
            raise Failure("%s still registered" % UNINSTALL_KEY)
        self.check_data_kept("the uninstaller")
        log("uninstalled: programs, entries and registration gone")

    def steps(self):
        return [
            ("start-xvfb", self.start_xvfb),
            ("wine-prefix", self.make_prefix),
            ("older-installer", self.make_old_installer),
            ("install", self.install_old),
            ("settings", self.write_settings),
            ("start-from-shortcut", self.start_from_shortcut),
            ("main-window", self.find_main_window),
            ("about-box", self.open_about_box),
            ("entry-page", self.confirm_about_box),
            ("subject-entry", self.enter_subject),
            ("values", self.rate_values),
            ("portraits", self.rate_portraits),
            ("closing-screen", self.check_closing_screen),
            ("close", self.close_program),
            ("results-file", self.check_results_file),
            ("desk", self.open_the_desk),
            ("upgrade", self.upgrade),
            ("uninstall", self.uninstall),
        ]


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    shots = os.environ.get("QORV_SHOTS_DIR") or os.path.join(os.getcwd(), "shots")
    run = InstallRun([os.path.abspath(a) if i < 3 else a for i, a in enumerate(sys.argv[1:])], shots)
    try:
        return run.run()
    finally:
        run.stop()
        base.shutil.rmtree(run.tmp, ignore_errors=True)


if __name__ == "__main__":
    base.OVERALL_TIMEOUT = 500.0
    sys.exit(main())
