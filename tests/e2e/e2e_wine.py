#!/usr/bin/env python3
"""One whole test of the Windows program, qorv.exe, under Wine, driven through real X input only.

A private Xvfb, a fresh Wine prefix whose programs run in Wine's virtual desktop (Wine draws the
frames and the real system menu), and xdotool for operator and subject: the window's own system
menu (Alt+Space) -> "О программе" -> OK, the code in Latin, the name on the Russian keyboard group,
57 values rated with mouse clicks, 40 portraits with the digit keys, the closing screen, "Close"
from the system menu; then the row in the prefix's AppData\\Local\\QORV\\results.csv. Under Wine
the desktop is one X window, so what the program shows is read from screenshots alone.

Usage: e2e_wine.py PATH_TO_QORV_EXE
Screenshots (entry page, system menu, About box, a value, a portrait, the closing screen) go to
$QORV_SHOTS_DIR (default ./shots), named 20-wine-*.png.
"""

import ctypes
import getpass
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_real_input as base  # noqa: E402
from e2e_real_input import Failure, log  # noqa: E402

CAPTION = (300, 2, 600, 14)       # screen area inside the maximised window's caption
CLIENT_ORIGIN = (0, 19)           # maximised: frame at -4,-4, 4 px border and a 19 px caption
SYSTEM_MENU_FIRST_ITEM = (4, 24, 130, 14)   # "Restore", highlighted when the menu opens
# Under Wine the system menu holds "About Wine" in a group of its own before the program's items.
UPS_TO_ABOUT = 1                  # the menu's last item, "О программе"
UPS_TO_CLOSE = 4                  # ... "Папка результатов", "About Wine", then "Close"
WINE_START_TIMEOUT = 60.0
PREFIX_TIMEOUT = 120.0

# Keycodes (evdev + 8) of the name's keys: with the X group of the Russian layout locked, they type
# "Иванов" (xdotool's key names would always use the first group).
SHIFT, KEY_B, KEY_D, KEY_F, KEY_Y, KEY_J = 50, 56, 40, 41, 29, 44
NAME_KEYCODES = [(KEY_B, True), (KEY_D, False), (KEY_F, False), (KEY_Y, False), (KEY_J, False), (KEY_D, False)]


def is_caption_blue(p):
    return p[2] > 200 and p[0] < 120


class X:
    """A few Xlib calls that xdotool lacks: locking a keyboard group, key presses by keycode."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.xlib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure("cannot open X display %s" % display)

    def lock_group(self, group):
        self.xlib.XkbLockGroup(self.dpy, 0x100, group)  # XkbUseCoreKbd
        self.xlib.XSync(self.dpy, 0)

    def key(self, code, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.xlib.XSync(self.dpy, 0)

    def close(self):
        self.xlib.XCloseDisplay(self.dpy)


class WineRun(base.Run):
    SHOT_PREFIX = "20-wine"

    def __init__(self, qorv, shots):
        super().__init__(qorv, shots)
        self.prefix = os.path.join(self.tmp, "wine-prefix")
        self.origin = CLIENT_ORIGIN

    # ------------------------------------------------------------ processes

    def env(self):
        env = super().env()
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",  # no Mono or Gecko installer dialogs
        })
        env.pop("QT_QPA_PLATFORM", None)
        return env

    def wine(self, args, timeout=PREFIX_TIMEOUT):
        done = subprocess.run(args, env=self.env(), capture_output=True, timeout=timeout)
        if done.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(args), done.returncode,
                                                 done.stderr.decode(errors="replace").strip()[-400:]))

    def make_prefix(self):
        started = time.monotonic()
        subprocess.run(["wineboot", "--init"], env=self.env(), capture_output=True, timeout=PREFIX_TIMEOUT)
        desktops = r"HKCU\Software\Wine\Explorer"
        self.wine(["wine", "reg", "add", desktops, "/v", "Desktop", "/d", "Default", "/f"])
        self.wine(["wine", "reg", "add", desktops + r"\Desktops", "/v", "Default",
                   "/d", "%dx%d" % base.SCREEN_SIZE, "/f"])
        self.wine(["wineserver", "-w"])
        log("Wine prefix made in %.1f s" % (time.monotonic() - started))

    def stop(self):
        super().stop()
        subprocess.run(["wineserver", "-k"], env=self.env(), capture_output=True, timeout=30)

    def check_app_alive(self, what):
        if self.app and self.app.poll() is not None:
            raise Failure("qorv.exe exited with status %d while waiting for %s" % (self.app.returncode, what))

    # ------------------------------------------------------------ the road

    def screen_count(self, area, test):
        """Pixels of a screen (not client) rectangle that pass `test`."""
        left, top, width, height = area
        return sum(1 for p in self.pixels(self.screenshot(), (left - self.origin[0], top - self.origin[1],
                                                                 width, height)) if test(p))

    def find_main_window(self):
        area = CAPTION[2] * CAPTION[3]
        self.wait_for("the maximised main window with its active caption",
                      lambda: self.screen_count(CAPTION, is_caption_blue) > area * 0.9, timeout=WINE_START_TIMEOUT)
        log("main window shown maximised, its client at %s" % (self.origin,))
        time.sleep(0.5)
        self.save_shot("20-wine-start.png")

    def open_system_menu(self):
        self.xdo("key", "alt+space")
        self.wait_for("the system menu to open on Alt+Space, Restore highlighted",
                      lambda: self.screen_count(SYSTEM_MENU_FIRST_ITEM, is_caption_blue) > 300)

    def about_box_caption(self):
        w, h = base.ABOUT_SIZE
        x, y = (base.SCREEN_SIZE[0] - w) // 2, (base.SCREEN_SIZE[1] - h) // 2
        return (x + 40, y - 20, w - 80, 40)  # across the caption, wherever Wine's frame puts it

    def about_box_open(self):
        return self.screen_count(self.about_box_caption(), is_caption_blue) > 2000

    def open_about_box(self):
        self.open_system_menu()
        self.save_shot("20-wine-system-menu.png")
        for _ in range(UPS_TO_ABOUT):
            self.xdo("key", "Up", "sleep", base.STEP_PAUSE)
        self.xdo("key", "Return")
        self.wait_for('the About box after "О программе"', self.about_box_open)
        self.save_shot("20-wine-about-box.png")
        log("About box shown")

    def confirm_about_box(self):
        self.xdo("key", "Return")  # OK is the default button
        self.wait_for("the About box to close on Return (OK)", lambda: not self.about_box_open())
        white = lambda p: p == b"\xff\xff\xff"
        area = base.EDIT_USER_INNER[2] * base.EDIT_USER_INNER[3]
        self.wait_for("the entry fields to be revealed", lambda: self.count(base.EDIT_USER_INNER, white) > area * 0.9)
        self.save_shot("20-wine-entry-page.png")

    def enter_subject(self):
        # The program asks Windows for the Russian layout; Wine follows the X keyboard instead, so
        # the operator's keyboard is set up as a Russian one would be: us,ru, the Latin group for
        # the code and the Russian group for the name.
        self.xdo("type", "--delay", "30", base.CODE_KEYS)
        time.sleep(base.STEP_PAUSE)
        self.xdo("key", "Return")
        time.sleep(base.STEP_PAUSE)
        x = X(self.display)
        try:
            x.lock_group(1)
            time.sleep(0.2)
            for code, shifted in NAME_KEYCODES:
                if shifted:
                    x.key(SHIFT, True)
                x.key(code, True)
                x.key(code, False)
                if shifted:
                    x.key(SHIFT, False)
                time.sleep(0.03)
            time.sleep(0.2)
            x.lock_group(0)
        finally:
            x.close()
        time.sleep(base.STEP_PAUSE)
        self.xdo("key", "Return")
        self.wait_for("the test to start (pointer parked at the top-left corner)", lambda: self.pointer() == (0, 0))
        dark = lambda p: max(p) < 80
        self.wait_for("the nine-point scale", lambda: self.count(base.LEFT_OF_PORTRAIT_SCALE, dark) > 0)
        log("test started: the nine-point scale shown")

    def rate_values(self):
        for k in range(1, base.VALUE_COUNT + 1):
            self.rate_value(k, then_continue=k != 1)
            if k == 1:
                self.save_shot("20-wine-value.png", window_only=True)
                self.xdo("key", "Return", "sleep", base.STEP_PAUSE)
        dark = lambda p: max(p) < 80
        self.wait_for("the six-point scale after value %d" % base.VALUE_COUNT,
                      lambda: self.count(base.LEFT_OF_PORTRAIT_SCALE, dark) == 0)
        log("%d values rated with the mouse; six-point scale shown" % base.VALUE_COUNT)

    def rate_portraits(self):
        for k in range(1, base.PORTRAIT_COUNT + 1):
            self.xdo("key", str(base.portrait_digit(k)), "sleep", base.STEP_PAUSE)
            if k == 1:
                self.save_shot("20-wine-portrait.png", window_only=True)
            self.xdo("key", "Return", "sleep", base.STEP_PAUSE)
            self.check_app_alive("portrait %d" % k)
        log("%d portraits rated with the digit keys" % base.PORTRAIT_COUNT)

    def check_closing_screen(self):
        super().check_closing_screen()
        os.replace(os.path.join(self.shots, "10-e2e-closing-screen.png"),
                   os.path.join(self.shots, "20-wine-closing-screen.png"))

    def close_program(self):
        self.open_system_menu()
        for _ in range(UPS_TO_CLOSE):
            self.xdo("key", "Up", "sleep", base.STEP_PAUSE)
        self.xdo("key", "Return")
        try:
            status = self.app.wait(timeout=base.EXIT_TIMEOUT * 2)
        except subprocess.TimeoutExpired:
            raise Failure('qorv.exe still runs %.0f s after "Close" from the system menu' % (base.EXIT_TIMEOUT * 2))
        log("qorv.exe exited with status %d" % status)
        if status != 0:
            raise Failure("qorv.exe exited with status %d" % status)

    def data_folder(self):
        return os.path.join(self.prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "QORV")

    def start_app(self, log_name="qorv.log"):
        self.app_log = os.path.join(self.tmp, log_name)
        self.app_logs.append(self.app_log)
        with open(self.app_log, "wb") as out:
            self.app = subprocess.Popen(["wine", self.qorv], env=self.env(), stdout=out, stderr=subprocess.STDOUT,
                                        cwd=self.tmp, preexec_fn=base.die_with_parent)
        log("qorv.exe started under Wine, pid %d" % self.app.pid)

    def start_xvfb(self):
        super().start_xvfb()
        self.tool(["setxkbmap", "-layout", "us,ru"])  # Wine reads the keymap when it starts

    def road_to_the_test(self):
        return [
            ("start-xvfb", self.start_xvfb),
            ("wine-prefix", self.make_prefix),
            ("start-qorv", self.start_app),
            ("main-window", self.find_main_window),
            ("about-box", self.open_about_box),
            ("entry-page", self.confirm_about_box),
            ("subject-entry", self.enter_subject),
        ]


if __name__ == "__main__":
    base.OVERALL_TIMEOUT = 400.0
    sys.exit(base.main(WineRun, __doc__))
