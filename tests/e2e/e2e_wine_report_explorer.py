#!/usr/bin/env python3
"""qorv-report.exe double-clicked in Explorer, under Wine: its own console window stays open.

Started as Explorer starts a program (ShellExecute, no console to share: Windows gives it a console
window of its own), the tool does its default job on the user's results in
%LOCALAPPDATA%\\QORV (the reports in its reports folder), asks the shell to open that folder,
and waits for a key before its window closes; a key press ends it with status 0.

The folder's "open" verb is pointed (in the prefix's registry, as Windows keeps it) at a
command that writes what it was asked to open into a file, so the test sees which folder the
shell was asked to show. Run on an X display of its own (scripts/with-display.py): the console
window is an X window there, and the key press goes to it by X input.

Usage: e2e_wine_report_explorer.py PATH_TO_QORV_REPORT_EXE
The environment names the ready prefix to copy (QORV_WINE_TEMPLATE), where copies go
(QORV_WINE_PREFIXES) and the Windows user (QORV_WINE_USER). A screenshot of the waiting window goes
to $QORV_SHOTS_DIR/22-wine-report-explorer.png.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_DIR = os.path.join(os.path.dirname(HERE), "wine")
NAME = "e2e_wine_report_explorer"
OPENED_FILE = "folder-opened.txt"   # in C:\
STEP_TIMEOUT = 90.0


class Failure(Exception):
    pass


def log(text):
    print("%s: %s" % (NAME, text), flush=True)


def results_csv():
    """One whole test in the program's own format (BOM, ';', CRLF)."""
    header = (["Code", "Name", "Date", "Start", "End", "Completed"] + ["V%d" % i for i in range(1, 58)]
              + ["P%d" % i for i in range(1, 41)] + ["T%d" % i for i in range(1, 98)] + ["TestId", "Station"])
    row = (["A17", "Иванов И. И.", "2026-12-22", "2026-12-22T19:57:09.123+03:00", "2026-12-22T20:15:14.456+03:00", "1"]
           + [str(i % 8) for i in range(57)] + [str(1 + i % 6) for i in range(40)]
           + [str(1000 + i) for i in range(97)] + ["0f8fad5b-d9cb-469f-a165-70867728950e", "ПК-1"])
    return ("\ufeff" + ";".join(header) + "\r\n" + ";".join(row) + "\r\n").encode("utf-8")


def wait_for(what, test, timeout=STEP_TIMEOUT, process=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise Failure("qorv-report.exe ended (status %d) while waiting for %s" % (process.returncode, what))
        time.sleep(0.2)
    raise Failure("no %s after %.0f s" % (what, timeout))


class Run:
    def __init__(self, exe):
        self.exe = exe
        template = os.environ["QORV_WINE_TEMPLATE"]
        self.user = os.environ.get("QORV_WINE_USER", "user")
        self.prefix = os.path.join(os.environ["QORV_WINE_PREFIXES"], NAME)
        self.env = dict(os.environ, WINEPREFIX=template, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([os.path.join(WINE_DIR, "wine-prefix.sh")], env=self.env, check=True)
        subprocess.run([os.path.join(WINE_DIR, "wine-clone.sh"), template, self.prefix], env=self.env, check=True)
        locale = "ru_RU.UTF-8"
        self.env.update(WINEPREFIX=self.prefix, LOCPATH=template + ".locales", LANG=locale, LC_ALL=locale,
                        USER=self.user, LOGNAME=self.user)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.data = os.path.join(self.drive_c, "users", self.user, "AppData", "Local", "QORV")
        self.reports = os.path.join(self.data, "reports")
        self.app = None

    def wine(self, *args):
        done = subprocess.run(["wine"] + list(args), env=self.env, capture_output=True, timeout=STEP_TIMEOUT)
        if done.returncode != 0:
            raise Failure("wine %s: status %d" % (" ".join(args), done.returncode))

    def prepare(self):
        folder_open = r"HKCR\folder\shell\open"
        subprocess.run(["wine", "reg", "delete", folder_open + r"\ddeexec", "/f"], env=self.env,
                       capture_output=True, timeout=STEP_TIMEOUT)
        self.wine("reg", "add", folder_open + r"\command", "/ve", "/d",
                  r"C:\windows\system32\cmd.exe /c echo %1> C:" + "\\" + OPENED_FILE, "/f")
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "results.csv"), "wb") as f:
            f.write(results_csv())

    def start_as_explorer_does(self):
        # start.exe opens it through ShellExecuteEx, as Explorer's double click does.
        self.app = subprocess.Popen(["wine", "start", "/wait", "/unix", self.exe], env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def check_reports_and_folder(self):
        wait_for("reports in %s" % self.reports, lambda: os.path.isfile(os.path.join(self.reports, "scores.csv"))
                 and any(n.endswith(".pdf") for n in os.listdir(self.reports)), process=self.app)
        log("reports made: %s" % " ".join(sorted(os.listdir(self.reports))))
        opened = os.path.join(self.drive_c, OPENED_FILE)
        wait_for("request to open the reports folder", lambda: os.path.isfile(opened) and os.path.getsize(opened) > 0,
                 process=self.app)
        with open(opened, "rb") as f:
            asked = f.read().decode("cp866", errors="replace").strip()
        want = "\\AppData\\Local\\QORV\\reports"
        if want.lower() not in asked.lower():
            raise Failure("the shell was asked to open %r, not the reports folder (...%s)" % (asked, want))
        log("the shell was asked to open %s" % asked)

    def console_window(self):
        found = subprocess.run(["xdotool", "search", "--name", "qorv-report"], capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def check_waits_for_a_key(self):
        window = wait_for("console window of its own", self.console_window, process=self.app)
        time.sleep(3)
        if self.app.poll() is not None:
            raise Failure("the window closed by itself (status %d): nothing said could be read" % self.app.returncode)
        shots = os.environ.get("QORV_SHOTS_DIR", "shots")
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(shots, "22-wine-report-explorer.png")],
                       capture_output=True, timeout=30)
        log("still open 3 s after its reports, waiting for a key")
        return window

    def press_a_key(self, window):
        # A click into the window gives it the keyboard (there is no window manager to ask).
        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1"],
                       capture_output=True, timeout=30)
        time.sleep(1)
        if self.app.poll() is not None:
            raise Failure("a click closed the window (status %d), not a key" % self.app.returncode)
        subprocess.run(["xdotool", "key", "space"], capture_output=True, timeout=30)
        try:
            status = self.app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("a key press did not close the window")
        if status != 0:
            raise Failure("qorv-report.exe ended with status %d" % status)
        log("a key closed it, status 0")

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=30)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    run = Run(os.path.abspath(sys.argv[1]))
    try:
        run.prepare()
        run.start_as_explorer_does()
        run.check_reports_and_folder()
        window = run.check_waits_for_a_key()
        run.press_a_key(window)
    except (Failure, subprocess.SubprocessError, OSError) as e:
        log("FAILED: %s" % e)
        return 1
    finally:
        run.stop()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
