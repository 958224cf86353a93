#!/usr/bin/env python3
"""Runs a command on an Xvfb display of its own (1280x1024, 24 bits), stopped when it ends.

The server picks a free display number itself (-displayfd), so any number of these run side by
side on one machine. XDG_RUNTIME_DIR is made fresh (0700) unless a usable one is set. The server
dies with this launcher, even when it is killed.

Usage: scripts/with-display.py COMMAND [ARGS...]    (exit status: the command's)
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

START_TIMEOUT = 30


def die_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM))


def start_xvfb(log):
    """The running server and its display name (":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-noreset", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log,
                            preexec_fn=die_with_parent)
    os.close(write_end)
    reported = b""
    end = time.monotonic() + START_TIMEOUT
    try:
        while not reported.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            reported += chunk
    finally:
        os.close(read_end)
    if not reported.endswith(b"\n"):
        xvfb.kill()
        xvfb.wait()
        return None, None
    return xvfb, ":" + reported.decode().strip()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = os.path.basename(sys.argv[1])
    if shutil.which("Xvfb") is None:
        print("%s needs an X display, and Xvfb is not installed: ./test --only %s installs it and "
              "runs the suite." % (name, name), file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="qorv-display-")
    xvfb = None
    try:
        with open(os.path.join(work, "xvfb.log"), "w+") as log:
            xvfb, display = start_xvfb(log)
            if xvfb is None:
                log.seek(0)
                print("with-display.py: Xvfb did not start within %d s: %s"
                      % (START_TIMEOUT, " ".join(log.read().split()[-30:])), file=sys.stderr)
                return 1
        env = dict(os.environ, DISPLAY=display)
        env.pop("XAUTHORITY", None)  # our server has no cookie; another display's would not fit
        env.pop("WAYLAND_DISPLAY", None)
        runtime = env.get("XDG_RUNTIME_DIR", "")
        if not runtime or not os.path.isdir(runtime) or not os.access(runtime, os.W_OK):
            runtime = os.path.join(work, "runtime")
            os.mkdir(runtime, 0o700)
            env["XDG_RUNTIME_DIR"] = runtime
        child = subprocess.Popen(sys.argv[1:], env=env, preexec_fn=die_with_parent)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, lambda s, _frame: child.send_signal(s))
        status = child.wait()
        if xvfb.poll() is not None:  # the display went away under the command: say so
            with open(os.path.join(work, "xvfb.log")) as log:
                print("with-display.py: Xvfb ended (status %d) before %s did: %s"
                      % (xvfb.returncode, name, " ".join(log.read().split()[-30:])), file=sys.stderr)
        return status if status >= 0 else 128 - status
    finally:
        if xvfb is not None and xvfb.poll() is None:
            xvfb.terminate()
            try:
                xvfb.wait(5)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
