#!/usr/bin/python3
"""qorv-desk as a screen reader and a keyboard user meet it.

Runs the built qorv-desk on an Xvfb display of its own (its keys must reach no other test's
window, nor theirs it) with its accessibility tree on a private AT-SPI bus, and reads and drives it only through that tree and real X keys:
every control a user can reach has a name; Tab goes round the controls; the search field typed
into through the tree narrows the list and the count says so; a test selected shows its profile
(the chart described in words); the print command prints through Qt's print-to-file path.
Then the same window at 150 % scaling, photographed.

Usage: e2e_desk_accessible.py PATH_TO_QORV_DESK
Needs at-spi2-core, python3-pyatspi and dbus-x11 (Debian), /usr/bin/python3.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FIELDS = (["Code", "Name", "Date", "Start", "End", "Completed"]
          + ["V%d" % i for i in range(1, 58)] + ["P%d" % i for i in range(1, 41)]
          + ["T%d" % i for i in range(1, 98)] + ["TestId", "Station"])
# Roles a user reaches and acts on: each must be named.
CONTROL_ROLES = {"push button", "check box", "radio button", "combo box", "text", "table", "page tab",
                 "spin button", "date editor", "slider", "toggle button"}


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def row(code, name, test_id, station, day, shift):
    values = [str((i * 3 + shift) % 9 - 1) for i in range(57)]
    portraits = [str((i + shift) % 6 + 1) for i in range(40)]
    times = [str(2000 + i) for i in range(97)]
    start = "2026-12-%02dT10:00:00.000+03:00" % day
    end = "2026-12-%02dT10:18:00.000+03:00" % day
    return ([code, name, "2026-12-%02d" % day, start, end, "1"] + values + portraits + times + [test_id, station])


def write_results(path):
    rows = [row("A17", "Иванов И. И.", "00000000-0000-4000-8000-000000000001", "PC-01", 20, 0),
            row("A17", "Иванов И. И.", "00000000-0000-4000-8000-000000000002", "PC-01", 22, 2),
            row("B02", "Петрова А. А.", "00000000-0000-4000-8000-000000000003", "PC-02", 21, 4)]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\ufeff" + ";".join(FIELDS) + "\r\n")
        for r in rows:
            f.write(";".join(r) + "\r\n")


def wait_for(what, check, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def walk(node, depth=0):
    yield node
    if depth > 40:
        return
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(min(count, 400)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def focused_node(app):
    """The control with the keyboard focus: focused and showing (a hidden page's tab keeps the state)."""
    import pyatspi
    found = None
    for n in walk(app):
        try:
            st = n.getState()
        except Exception:
            continue
        if st.contains(pyatspi.STATE_FOCUSED) and st.contains(pyatspi.STATE_SHOWING) and role(n) != "page tab":
            # A table's current cell keeps the state while the focus is elsewhere: any other
            # control that has it is the one.
            if found is None or role(found) == "table cell":
                found = n
    if found is not None and role(found) == "table cell":
        try:
            return found.parent
        except Exception:
            return found
    return found


def find(app, role_name, name):
    for n in walk(app):
        if role(n) == role_name and n.name == name:
            return n
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    desk = os.path.abspath(sys.argv[1])
    shots = os.environ.get("QORV_SHOTS_DIR", "shots")
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="e2e-desk-")
    procs = []
    bus_pid = 0
    launcher = None
    try:
        env = dict(os.environ)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update(XDG_RUNTIME_DIR=runtime, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0",
                   QORV_DESK_PRINT_TO=os.path.join(work, "printed.pdf"))
        env.pop("QORV_RESULTS_DIR", None)
        # A display of our own: Xvfb picks a free number and tells it.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-noreset",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        env["DISPLAY"] = ":" + number
        env.pop("XAUTHORITY", None)
        os.makedirs(os.path.join(work, "data", "QORV"))
        write_results(os.path.join(work, "data", "QORV", "results.csv"))

        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if "=" in line and line.startswith("DBUS_SESSION_BUS"):
                key, value = line.split("=", 1)
                env[key] = value.rstrip(";").strip("'")
        bus_pid = int(env.get("DBUS_SESSION_BUS_PID", "0"))
        # In a session of its own, so that the bus daemon it starts goes with it.
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(1.0)
        os.environ.update({k: env[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        import pyatspi  # after the bus is there

        app_proc = subprocess.Popen([desk], env=env)
        procs.append(app_proc)

        def the_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                if a is not None and a.name == "qorv-desk":
                    return a
            return None
        app = wait_for("qorv-desk in the accessibility tree", the_app)
        count = wait_for("the list read", lambda: next((n for n in walk(app) if role(n) == "label"
                                                      and n.name.startswith("Тестов: 3")), None))
        log("list read: " + count.name)

        # Every control a user reaches has a name.
        unnamed = []
        seen = 0
        for n in walk(app):
            r = role(n)
            if r not in CONTROL_ROLES:
                continue
            try:
                states = n.getState()
                if not states.contains(pyatspi.STATE_SHOWING):
                    continue
            except Exception:
                continue
            seen += 1
            if not n.name.strip():
                unnamed.append(r)
        log("controls checked: %d" % seen)
        if seen < 10:
            raise Failure("only %d controls found in the tree" % seen)
        if unnamed:
            raise Failure("controls without a name: " + ", ".join(unnamed))

        # The search field, written through the tree: the list narrows, the count says so.
        search = find(app, "text", "Поиск по коду или Ф.И.О.")
        if search is None:
            raise Failure("no search field named in the tree")
        search.queryEditableText().setTextContents("B02")
        wait_for("the count after the search", lambda: find(app, "label", "Показано 1 из 3"))
        log("search narrows the list: Показано 1 из 3")
        search.queryEditableText().setTextContents("")
        wait_for("the count back", lambda: find(app, "label", "Тестов: 3"))

        # Real keys: the window focused, Tab goes round and reaches the list, Space... the first
        # row selected with the keyboard shows the test.
        wid = wait_for("the window", lambda: subprocess.run(["xdotool", "search", "--name", "QORV — результаты"],
                                                              env=env, capture_output=True, text=True).stdout.split())
        subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], env=env, check=False)
        focused = []
        for _ in range(14):
            subprocess.run(["xdotool", "key", "Tab"], env=env, check=True)
            time.sleep(0.15)
            f = focused_node(app)
            if f is not None:
                focused.append("%s «%s»" % (role(f), f.name))
        log("Tab visits: " + "; ".join(focused))
        if not any(x.startswith("table «Список тестов»") for x in focused):
            raise Failure("Tab never reached the list of tests")
        if not any("Поиск по коду" in x for x in focused):
            raise Failure("Tab never reached the search field")
        # Into the list and down to a row: the test shows, its chart described.
        for _ in range(30):
            f = focused_node(app)
            if f is not None and role(f) == "table" and f.name == "Список тестов":
                break
            subprocess.run(["xdotool", "key", "Tab"], env=env, check=True)
            time.sleep(0.15)
        subprocess.run(["xdotool", "key", "Down"], env=env, check=True)
        subprocess.run(["xdotool", "key", "Up"], env=env, check=True)
        chart = wait_for("the profile chart", lambda: next((n for n in walk(app) if n.name == "Профиль"
                                                          and n.description), None))
        if "Самостоятельность: ценности" not in chart.description:
            raise Failure("the chart's description does not read out the scores: " + chart.description[:200])
        log("chart described: " + chart.description[:80] + "...")

        # Print, through the tool bar's button as the tree offers it.
        button = find(app, "push button", "Печать")
        if button is None:
            raise Failure("no print button in the tree")
        button.queryAction().doAction(0)
        wait_for("the printed file", lambda: os.path.exists(env["QORV_DESK_PRINT_TO"])
                 and os.path.getsize(env["QORV_DESK_PRINT_TO"]) > 1000)
        info = subprocess.run(["pdfinfo", env["QORV_DESK_PRINT_TO"]], capture_output=True, text=True).stdout
        if "Pages:           2" not in info:
            raise Failure("the printed test is not two pages: " + info)
        log("printed: 2 pages")
        subprocess.run(["import", "-window", wid[0], os.path.join(shots, "desk-accessible.png")], env=env, check=False)
        app_proc.terminate()
        app_proc.wait(10)

        # 150 %: the same window, photographed for a person to look at; it must start and read.
        env150 = dict(env, QT_SCALE_FACTOR="1.5")
        app_proc = subprocess.Popen([desk], env=env150)
        procs.append(app_proc)
        wid = wait_for("the window at 150 %", lambda: subprocess.run(["xdotool", "search", "--name", "QORV — результаты"],
                                                                    env=env, capture_output=True, text=True).stdout.split())
        time.sleep(2.0)
        subprocess.run(["import", "-window", wid[0], os.path.join(shots, "desk-150.png")], env=env, check=False)
        app_proc.terminate()
        app_proc.wait(10)
        log("e2e_desk_accessible: passed")
        return 0
    finally:
        try:
            os.killpg(launcher.pid, signal.SIGTERM)
        except Exception:
            pass
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        try:
            if bus_pid:
                os.kill(bus_pid, signal.SIGTERM)
        except Exception:
            pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print("e2e_desk_accessible: FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
