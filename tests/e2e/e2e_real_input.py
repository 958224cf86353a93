#!/usr/bin/env python3
"""One whole test from start-up to exit, driven through real X input only.

Starts a private Xvfb, runs the built qorv on it and plays operator and subject with xdotool:
system menu -> "О программе" -> OK, code and name on the physical keys, 57 values rated with
mouse clicks, 40 portraits with the digit keys, then the closing screen and the close command.
What the program shows is read back from screenshots; what it stored, from its results file.

Usage: e2e_real_input.py PATH_TO_QORV
Screenshots go to $QORV_SHOTS_DIR (default ./shots).
"""

import csv
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WINDOW_TITLE = "QORV - Методика Шварца"
DESIGN_SIZE = (1028, 753)
SCREEN_SIZE = (1280, 1024)
ABOUT_TITLE = "About"
ABOUT_SIZE = (298, 225)

# Client coordinates of the main window.
ANSWER_FRAME_TOP = 511
VALUE_FRAME_LEFT = 8
SCALE_BUTTON = (40, 30, 40, 36)   # left, top, width, height of button 1 inside the frame
SCALE_STEP = 111
EDIT_USER_INNER = (325, 242, 290, 16)      # inside EditUser's frame: white once revealed
INSTRUCTION_FRAME = (8, 8, 1008, 355)
# Button "-1" and its anchor are there in the value part only: the six-point scale's frame starts at 169.
LEFT_OF_PORTRAIT_SCALE = (10, 530, 150, 130)
BLANK_SPOT = (100, 600)           # nothing on the entry page there

VALUE_COUNT = 57
PORTRAIT_COUNT = 40
CODE_KEYS = "A17"
# The Russian layout is active in both entry fields: Alt+Shift switches to Latin for the code and back.
EXPECTED_CODE = "A17"
NAME_KEYS = ["shift+b", "d", "f", "y", "j", "d"]   # Bdfyjd on the Russian layout
EXPECTED_NAME = "Иванов"

BLUE_THRESHOLD = 300              # the two closing lines in 24 pt bold blue make about 5000

STEP_PAUSE = 0.05
WAIT_TIMEOUT = 10.0
EXIT_TIMEOUT = 5.0
OVERALL_TIMEOUT = 150.0


def value_button(k):
    """Scale button (1..9) clicked for value k: every button gets used, in a varied order."""
    return (k * 7) % 9 + 1


def portrait_digit(k):
    return (k * 5) % 6 + 1


def is_blue(p):
    return p[2] > 200 and p[0] < 60 and p[1] < 60


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def die_with_parent():
    # Our children must not outlive us, even if we are killed without a chance to clean up.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM))


class Run:
    SHOT_PREFIX = "10-e2e"  # failure screenshots are named after the scenario

    def __init__(self, qorv, shots):
        self.qorv = qorv
        self.shots = shots
        self.tmp = tempfile.mkdtemp(prefix="qorv-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.data = os.path.join(self.tmp, "data")
        self.runtime = os.path.join(self.tmp, "runtime")
        for d in (self.home, self.data):
            os.makedirs(d)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.xvfb = None
        self.app = None
        self.app_log = None
        self.app_logs = []
        self.display = None
        self.wid = None
        self.origin = (0, 0)
        self.deadline = time.monotonic() + OVERALL_TIMEOUT
        self.last_shot = os.path.join(self.tmp, "last.png")

    # ------------------------------------------------------------ processes

    def env(self):
        env = dict(os.environ)
        env.pop("XAUTHORITY", None)  # our server has no cookie; another display's would not fit
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": self.data,
            "HOME": self.home,
            "LANG": "C.UTF-8",
        })
        return env

    def start_xvfb(self):
        # The server picks a free display itself (-displayfd): no range to collide in.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN_SIZE,
             "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        os.close(write_end)
        reported = b""
        end = time.monotonic() + WAIT_TIMEOUT
        try:
            while not reported.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("Xvfb did not report its display within %.0f s" % WAIT_TIMEOUT)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb exited with status %s before it reported a display" % self.xvfb.wait())
                reported += chunk
        finally:
            os.close(read_end)
        self.display = ":" + reported.decode().strip()
        log("Xvfb on display %s" % self.display)
        self.tool(["setxkbmap", "-layout", "us"])

    def start_app(self, log_name="qorv.log"):
        self.app_log = os.path.join(self.tmp, log_name)
        self.app_logs.append(self.app_log)
        with open(self.app_log, "wb") as out:
            self.app = subprocess.Popen([self.qorv], env=self.env(), stdout=out, stderr=subprocess.STDOUT,
                                        cwd=self.tmp, preexec_fn=die_with_parent)
        log("qorv started, pid %d" % self.app.pid)

    def stop(self):
        for proc in (self.app, self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    # ------------------------------------------------------------ X helpers

    def tool(self, args, check=True):
        if time.monotonic() > self.deadline:
            raise Failure("the whole run took longer than %.0f s" % OVERALL_TIMEOUT)
        done = subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=WAIT_TIMEOUT)
        if check and done.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr.strip()))
        return done.stdout

    def xdo(self, *args):
        return self.tool(["xdotool", *[str(a) for a in args]])

    def wait_for(self, what, condition, timeout=WAIT_TIMEOUT):
        end = time.monotonic() + timeout
        while True:
            self.check_app_alive(what)
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
            time.sleep(0.05)

    def check_app_alive(self, what):
        if self.app and self.app.poll() is not None:
            raise Failure("qorv exited with status %d while waiting for %s" % (self.app.returncode, what))

    def visible_windows(self):
        """Visible windows of the program: {id: (name, x, y, width, height)}."""
        found = {}
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                              env=self.env(), capture_output=True, text=True, timeout=WAIT_TIMEOUT)
        for wid in done.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", wid], env=self.env(), capture_output=True,
                                  text=True, timeout=WAIT_TIMEOUT).stdout.rstrip("\n")
            geometry = self.geometry(wid)
            if geometry:
                found[wid] = (name, *geometry)
        return found

    def geometry(self, wid):
        done = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], env=self.env(),
                              capture_output=True, text=True, timeout=WAIT_TIMEOUT)
        if done.returncode != 0:
            return None
        fields = dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)
        return tuple(int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def pointer(self):
        fields = dict(part.split(":", 1) for part in self.xdo("getmouselocation").split() if ":" in part)
        return int(fields["x"]), int(fields["y"])

    def screen_point(self, x, y):
        return self.origin[0] + x, self.origin[1] + y

    def screenshot(self, path=None):
        path = path or self.last_shot
        self.tool(["import", "-window", "root", path])
        return path

    def pixels(self, shot, area):
        """RGB triples of a client-area rectangle (left, top, width, height) of a screenshot."""
        left, top, width, height = area
        x, y = self.screen_point(left, top)
        raw = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                              "-depth", "8", "rgb:-"], capture_output=True, timeout=WAIT_TIMEOUT, check=True).stdout
        return [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]

    def count(self, area, test):
        return sum(1 for p in self.pixels(self.screenshot(), area) if test(p))

    def save_shot(self, name, window_only=False):
        """Saves the whole screen, or the main window alone, into the shots folder."""
        os.makedirs(self.shots, exist_ok=True)
        path = os.path.join(self.shots, name)
        try:
            shot = self.screenshot()
            if window_only:
                crop = "%dx%d+%d+%d" % (*DESIGN_SIZE, *self.origin)
                self.tool(["convert", shot, "-crop", crop, "+repage", path])
            else:
                shutil.copyfile(shot, path)
        except Exception as error:  # the display may be gone already
            log("(no screenshot %s: %s)" % (name, error))
            return None
        return path

    # ------------------------------------------------------------ the road

    def find_main_window(self):
        def mapped():
            for wid, (name, x, y, w, h) in self.visible_windows().items():
                if name == WINDOW_TITLE:
                    return wid, (x, y, w, h)
            return None
        self.wid, (x, y, w, h) = self.wait_for("the main window to be mapped", mapped)
        self.origin = (x, y)
        log("main window %s at (%d, %d), %d x %d" % (self.wid, x, y, w, h))
        if (w, h) != DESIGN_SIZE:
            raise Failure("main window is %d x %d, not its design size %d x %d" % (w, h, *DESIGN_SIZE))
        self.wait_for("the main window to take the keyboard focus",
                      lambda: self.xdo("getwindowfocus").strip() == self.wid)
        # The operator's mouse rests on the window; the X focus follows it when no window holds it.
        self.xdo("mousemove", "--sync", *self.screen_point(*BLANK_SPOT))

    def open_system_menu(self):
        before = set(self.visible_windows())
        self.xdo("key", "alt+space")

        def popup():
            for wid, (name, x, y, w, h) in self.visible_windows().items():
                if wid not in before and name != ABOUT_TITLE:
                    return wid, (x, y, w, h)
            return None
        wid, (x, y, w, h) = self.wait_for("the system menu to open on Alt+Space", popup)
        if (x, y) != self.origin:
            log("NOTE: system menu opened at (%d, %d), not at the window's corner %s" % (x, y, self.origin))
        return wid

    def wait_menu_closed(self, menu):
        self.wait_for("the system menu to close", lambda: menu not in self.visible_windows())

    def about_box(self):
        for wid, (name, x, y, w, h) in self.visible_windows().items():
            if name == ABOUT_TITLE:
                return wid, (x, y, w, h)
        return None

    def open_about_box(self):
        menu = self.open_system_menu()
        # Up from the freshly opened menu lands on its last item, "О программе".
        self.xdo("key", "Up", "sleep", STEP_PAUSE, "key", "Return")
        wid, (x, y, w, h) = self.wait_for('the About box after "О программе" (last item of the system menu)',
                                          self.about_box)
        self.wait_menu_closed(menu)
        if (w, h) != ABOUT_SIZE:
            raise Failure("About box is %d x %d, not %d x %d" % (w, h, *ABOUT_SIZE))
        centre = ((SCREEN_SIZE[0] - w) // 2, (SCREEN_SIZE[1] - h) // 2)
        if abs(x - centre[0]) > 1 or abs(y - centre[1]) > 1:
            raise Failure("About box at (%d, %d), not centred on the screen at %s" % (x, y, centre))
        log("About box %s at (%d, %d)" % (wid, x, y))
        self.wait_for("the About box to take the keyboard focus", lambda: self.xdo("getwindowfocus").strip() == wid)

    def confirm_about_box(self):
        self.xdo("key", "Return")  # OK is the default button
        self.wait_for("the About box to close on Return (OK)", lambda: not self.about_box())
        white = lambda p: p == b"\xff\xff\xff"
        area = EDIT_USER_INNER[2] * EDIT_USER_INNER[3]
        self.wait_for("the entry fields to be revealed", lambda: self.count(EDIT_USER_INNER, white) > area * 0.9)
        self.wait_for("the main window to take the keyboard back after OK",
                      lambda: self.xdo("getwindowfocus").strip() == self.wid)

    def enter_subject(self):
        self.xdo("key", "alt+shift")
        time.sleep(STEP_PAUSE)
        self.xdo("type", "--delay", "30", CODE_KEYS)
        time.sleep(STEP_PAUSE)
        self.xdo("key", "alt+shift")
        time.sleep(STEP_PAUSE)
        self.xdo("key", "Return")
        time.sleep(STEP_PAUSE)
        self.xdo("key", "--delay", "30", *NAME_KEYS)
        time.sleep(STEP_PAUSE)
        self.xdo("key", "Return")
        self.wait_for("the test to start (pointer parked at the top-left corner)", lambda: self.pointer() == (0, 0))
        dark = lambda p: max(p) < 80
        self.wait_for("the nine-point scale", lambda: self.count(LEFT_OF_PORTRAIT_SCALE, dark) > 0)
        blue = self.count(INSTRUCTION_FRAME, is_blue)
        if blue > BLUE_THRESHOLD:
            raise Failure("%d blue pixels in the instruction frame before the closing screen" % blue)
        log("test started: nine-point scale shown, %d blue pixels in the instruction frame" % blue)

    def scale_button_point(self, frame_left, i):
        left, top, width, height = SCALE_BUTTON
        return self.screen_point(frame_left + left + SCALE_STEP * (i - 1) + width // 2,
                                 ANSWER_FRAME_TOP + top + height // 2)

    def rate_value(self, k, then_continue=True):
        x, y = self.scale_button_point(VALUE_FRAME_LEFT, value_button(k))
        self.xdo("mousemove", "--sync", x, y, "click", "1", "sleep", STEP_PAUSE)
        if then_continue:
            self.xdo("key", "Return", "sleep", STEP_PAUSE)
        self.check_app_alive("value %d" % k)

    def rate_values(self):
        for k in range(1, VALUE_COUNT + 1):
            self.rate_value(k)
        dark = lambda p: max(p) < 80
        self.wait_for("the six-point scale after value %d" % VALUE_COUNT,
                      lambda: self.count(LEFT_OF_PORTRAIT_SCALE, dark) == 0)
        log("%d values rated with the mouse; six-point scale shown" % VALUE_COUNT)

    def rate_portraits(self):
        for k in range(1, PORTRAIT_COUNT + 1):
            self.xdo("key", str(portrait_digit(k)), "sleep", STEP_PAUSE, "key", "Return", "sleep", STEP_PAUSE)
            self.check_app_alive("portrait %d" % k)
        log("%d portraits rated with the digit keys" % PORTRAIT_COUNT)

    def check_closing_screen(self):
        self.wait_for("the pointer to be parked at the closing screen", lambda: self.pointer() == (0, 0))
        def blue_text():
            n = self.count(INSTRUCTION_FRAME, is_blue)
            return n if n > BLUE_THRESHOLD else 0
        blue = self.wait_for("the large blue closing text (more than %d blue pixels)" % BLUE_THRESHOLD, blue_text)
        shot = self.save_shot("10-e2e-closing-screen.png", window_only=True)
        log("closing screen: %d blue pixels in the instruction frame; saved %s" % (blue, shot))

    def close_program(self):
        self.open_system_menu()  # the program still answers
        log("system menu opens on the closing screen")
        # Up three times: over "О программе" and "Папка результатов" (separators are passed) to "Закрыть".
        self.xdo("key", "Up", "sleep", STEP_PAUSE, "key", "Up", "sleep", STEP_PAUSE, "key", "Up", "sleep", STEP_PAUSE,
                 "key", "Return")
        started = time.monotonic()
        try:
            status = self.app.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure('qorv still runs %.0f s after "Закрыть" from the system menu' % EXIT_TIMEOUT)
        log("qorv exited with status %d, %.2f s after the close command" % (status, time.monotonic() - started))
        if status != 0:
            raise Failure("qorv exited with status %d" % status)

    def data_folder(self):
        return os.path.join(self.data, "QORV")

    def results_path(self):
        return os.path.join(self.data_folder(), "results.csv")

    def results_rows(self):
        """The rows of results.csv as dicts by column name; None when there is no file."""
        path = self.results_path()
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8-sig", newline="") as f:
            return list(csv.DictReader(f, delimiter=";"))

    def check_results_file(self):
        path = self.results_path()
        rows = self.results_rows()
        if rows is None:
            raise Failure("no results file at %s: the finished test's row was never written" % path)
        if not rows:
            raise Failure("results file %s has no rows" % path)
        row = rows[-1]
        expected = {"Code": EXPECTED_CODE, "Name": EXPECTED_NAME, "Completed": "1"}
        for k in range(1, VALUE_COUNT + 1):
            expected["V%d" % k] = str(value_button(k) - 2)
        for k in range(1, PORTRAIT_COUNT + 1):
            expected["P%d" % k] = str(portrait_digit(k))
        wrong = ["%s=%r (expected %r)" % (key, row.get(key), want) for key, want in expected.items()
                 if row.get(key) != want]
        if wrong:
            raise Failure("last row of %s differs: %s" % (path, "; ".join(wrong)))
        log("results file: last row has code %s, name %s, completed, and all %d ratings as given"
            % (row["Code"], row["Name"], VALUE_COUNT + PORTRAIT_COUNT))

    def road_to_the_test(self):
        """The steps from a fresh display to the first item on screen."""
        return [
            ("start-xvfb", self.start_xvfb),
            ("start-qorv", self.start_app),
            ("main-window", self.find_main_window),
            ("about-box", self.open_about_box),
            ("entry-page", self.confirm_about_box),
            ("subject-entry", self.enter_subject),
        ]

    def steps(self):
        return self.road_to_the_test() + [
            ("values", self.rate_values),
            ("portraits", self.rate_portraits),
            ("closing-screen", self.check_closing_screen),
            ("close", self.close_program),
            ("results-file", self.check_results_file),
        ]

    def run(self):
        for name, step in self.steps():
            try:
                step()
            except Failure as failure:
                self.report_failure(name, str(failure))
                return 1
            except Exception as error:  # a tool crashed: still a failure of this step
                self.report_failure(name, "%s: %s" % (type(error).__name__, error))
                return 1
        log("PASS")
        return 0

    def report_failure(self, step, message):
        log("FAIL at step %s: %s" % (step, message))
        if self.display and self.xvfb and self.xvfb.poll() is None:
            shot = self.save_shot("%s-failure-%s.png" % (self.SHOT_PREFIX, step))
            if shot:
                log("screenshot: %s" % shot)
        for number, app_log in enumerate(self.app_logs, 1):
            try:
                with open(app_log, encoding="utf-8", errors="replace") as f:
                    output = f.read().strip()
            except OSError:
                output = ""
            if output:
                log("qorv output (start %d):\n%s" % (number, output))


def main(run_class=Run, usage=__doc__):
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    qorv = os.path.abspath(sys.argv[1])
    shots = os.environ.get("QORV_SHOTS_DIR") or os.path.join(os.getcwd(), "shots")
    run = run_class(qorv, shots)

    def on_signal(number, _frame):
        raise SystemExit(128 + number)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)
    try:
        return run.run()
    finally:
        run.stop()
        shutil.rmtree(run.tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
