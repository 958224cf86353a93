#!/usr/bin/env python3
"""A test cut short by SIGKILL is not lost: the next start turns its journal into a row.

Same machinery as e2e_real_input.py (own Xvfb, real X input, private HOME and XDG_DATA_HOME):
system menu -> "О программе" -> OK, code and name on the physical keys, a few values rated with
the mouse, the last one left without its Continue; then kill -9. The journal must be on disk and
no row yet. A second start must append one not-completed row with exactly those answers and
delete the journal; the close command then ends it with status 0.

Usage: e2e_kill_recover.py PATH_TO_QORV
Screenshots go to $QORV_SHOTS_DIR (default ./shots).
"""

import glob
import json
import os
import re
import signal
import stat
import subprocess
import sys
import time

import e2e_real_input as e2e
from e2e_real_input import Failure, log

ANSWERED = 12            # values rated before the kill; the last one is not continued
FOLDER_MODE = 0o700
FILE_MODE = 0o600


class KillRecoverRun(e2e.Run):
    SHOT_PREFIX = "10-e2e-kill"

    def __init__(self, qorv, shots):
        super().__init__(qorv, shots)
        self.journal = None
        self.killed_at = None

    def journals(self):
        return sorted(glob.glob(os.path.join(self.data_folder(), "journal-*.qj")))

    def journal_events(self):
        """(event, pos) pairs of the whole lines of the one journal on disk."""
        found = self.journals()
        if len(found) != 1:
            return []
        with open(found[0], "rb") as f:
            lines = f.read().split(b"\n")[:-1]  # the last piece may be a line still being written
        events = []
        for line in lines:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            events.append((e.get("event"), e.get("pos")))
        return events

    def rows_of_subject(self):
        return [r for r in self.results_rows() or []
                if r.get("Code") == e2e.EXPECTED_CODE and r.get("Name") == e2e.EXPECTED_NAME]

    def check_mode(self, path, want):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        if mode != want:
            raise Failure("%s has mode %04o, not %04o" % (path, mode, want))

    # ------------------------------------------------------------ the road

    def rate_some_values(self):
        for k in range(1, ANSWERED + 1):
            self.rate_value(k, then_continue=k < ANSWERED)
        # xdotool returns once X has the events, not once the program has handled them: the
        # journal, flushed after every event, says when the last click has been taken.
        want = {("answer", k) for k in range(1, ANSWERED + 1)} | {("continue", k) for k in range(1, ANSWERED)}
        self.wait_for("the journal to hold %d answers and %d Continue steps" % (ANSWERED, ANSWERED - 1),
                      lambda: want <= set(self.journal_events()))
        events = self.journal_events()
        if ("continue", ANSWERED) in events:
            raise Failure("the journal has a Continue step for value %d, which was never continued" % ANSWERED)
        log("%d values rated with the mouse, %d of them continued; all in the journal"
            % (ANSWERED, ANSWERED - 1))

    def kill_program(self):
        pid = self.app.pid
        os.kill(pid, signal.SIGKILL)
        self.killed_at = time.monotonic()
        try:
            status = self.app.wait(timeout=e2e.EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("qorv (pid %d) still runs %.0f s after SIGKILL" % (pid, e2e.EXIT_TIMEOUT))
        if status != -signal.SIGKILL:
            raise Failure("qorv ended with status %d, not by SIGKILL" % status)
        self.app = None
        log("qorv (pid %d) killed with SIGKILL" % pid)

    def check_left_behind(self):
        found = self.journals()
        if len(found) != 1:
            raise Failure("%d journal files in %s after the kill, not 1: %s"
                          % (len(found), self.data_folder(), [os.path.basename(p) for p in found]))
        self.journal = found[0]
        if not re.fullmatch(r"journal-\d{8}-\d{6}-.+\.qj", os.path.basename(self.journal)):
            raise Failure("journal name %s is not journal-YYYYMMDD-HHMMSS-<random>.qj" % self.journal)
        self.check_mode(self.data_folder(), FOLDER_MODE)
        self.check_mode(self.journal, FILE_MODE)
        rows = self.results_rows()
        if rows is None:
            log("journal %s left behind; no results file yet" % os.path.basename(self.journal))
        elif self.rows_of_subject():
            raise Failure("results file already has a row for %s %s before the next start"
                          % (e2e.EXPECTED_CODE, e2e.EXPECTED_NAME))
        else:
            log("journal %s left behind; results file has %d rows, none for this test"
                % (os.path.basename(self.journal), len(rows)))

    def restart(self):
        self.start_app("qorv-2.log")
        self.find_main_window()
        log("second start: main window %.2f s after the kill" % (time.monotonic() - self.killed_at))

    def check_recovered_row(self):
        # The journal is recovered while the window is made, before it is shown.
        path = self.results_path()
        rows = self.results_rows()
        if rows is None:
            raise Failure("no results file at %s after the second start" % path)
        ours = self.rows_of_subject()
        if len(ours) != 1 or len(rows) != 1:
            raise Failure("results file has %d rows, %d of them for %s %s; expected exactly one"
                          % (len(rows), len(ours), e2e.EXPECTED_CODE, e2e.EXPECTED_NAME))
        row = ours[0]
        expected = {"Completed": "0", "End": ""}
        for k in range(1, e2e.VALUE_COUNT + 1):
            expected["V%d" % k] = str(e2e.value_button(k) - 2) if k <= ANSWERED else ""
        for k in range(1, e2e.PORTRAIT_COUNT + 1):
            expected["P%d" % k] = ""
        for k in range(ANSWERED, e2e.VALUE_COUNT + e2e.PORTRAIT_COUNT + 1):
            expected["T%d" % k] = ""
        wrong = ["%s=%r (expected %r)" % (key, row.get(key), want) for key, want in expected.items()
                 if row.get(key) != want]
        for k in range(1, ANSWERED):
            value = row.get("T%d" % k)
            if value is None or not re.fullmatch(r"\d+", value):
                wrong.append("T%d=%r (expected a whole number of milliseconds)" % (k, value))
        start = row.get("Start") or ""
        if not start or row.get("Date") != start[:10]:
            wrong.append("Date=%r, Start=%r (expected the start's date and time)" % (row.get("Date"), start))
        if wrong:
            raise Failure("recovered row in %s differs: %s" % (path, "; ".join(wrong)))
        if os.path.exists(self.journal) or self.journals():
            raise Failure("journal still on disk after its row was written: %s" % self.journals())
        self.check_mode(self.data_folder(), FOLDER_MODE)
        self.check_mode(path, FILE_MODE)
        log("recovered row: %s %s, not completed, V1..V%d as clicked, T1..T%d = %s ms; journal deleted; "
            "folder %04o, results file %04o"
            % (row["Code"], row["Name"], ANSWERED, ANSWERED - 1,
               ",".join(row["T%d" % k] for k in range(1, ANSWERED)), FOLDER_MODE, FILE_MODE))

    def close_with_alt_f4(self):
        self.xdo("key", "alt+F4")
        started = time.monotonic()
        try:
            status = self.app.wait(timeout=e2e.EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("second qorv still runs %.0f s after Alt+F4" % e2e.EXIT_TIMEOUT)
        log("second qorv exited with status %d, %.2f s after Alt+F4" % (status, time.monotonic() - started))
        if status != 0:
            raise Failure("second qorv exited with status %d" % status)

    def check_after_close(self):
        rows = self.results_rows() or []
        if len(rows) != 1:
            raise Failure("results file has %d rows after the second program closed, not 1" % len(rows))
        if self.journals():
            raise Failure("journal files after the second program closed: %s" % self.journals())
        log("after the close: still one row, no journal")

    def steps(self):
        return self.road_to_the_test() + [
            ("values", self.rate_some_values),
            ("kill", self.kill_program),
            ("journal-left", self.check_left_behind),
            ("restart", self.restart),
            ("recovered-row", self.check_recovered_row),
            ("close", self.close_with_alt_f4),
            ("after-close", self.check_after_close),
        ]


if __name__ == "__main__":
    sys.exit(e2e.main(KillRecoverRun, __doc__))
