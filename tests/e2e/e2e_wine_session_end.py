#!/usr/bin/env python3
"""The Windows program, qorv.exe, under Wine, at a logout in the middle of a test.

The road of e2e_wine.py (real X input only, Wine's virtual desktop): the system menu -> "О программе"
-> OK, code and name, a few values rated with the mouse, the last not continued. Then Wine's own
end of the session (`wineboot --end-session`: WM_QUERYENDSESSION and WM_ENDSESSION to every
window, as Windows sends them at a logout, then the end of every process still there). qorv.exe
must let the session end and, before it is gone, have written the not-completed row with exactly
those answers and its end time, and left no journal.

Usage: e2e_wine_session_end.py PATH_TO_QORV_EXE
Screenshots go to $QORV_SHOTS_DIR (default ./shots), named 21-wine-session-end-*.png.
"""

import glob
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_real_input as base  # noqa: E402
import e2e_wine as wine  # noqa: E402
from e2e_real_input import Failure, log  # noqa: E402

ANSWERED = 5


class WineSessionEndRun(wine.WineRun):
    SHOT_PREFIX = "21-wine-session-end"

    def journal_events(self):
        found = glob.glob(os.path.join(self.data_folder(), "journal-*.qj"))
        if len(found) != 1:
            return set()
        with open(found[0], "rb") as f:
            lines = f.read().split(b"\n")[:-1]
        events = set()
        for line in lines:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            events.add((e.get("event"), e.get("pos")))
        return events

    def rate_some_values(self):
        for k in range(1, ANSWERED + 1):
            self.rate_value(k, then_continue=k < ANSWERED)
        want = {("answer", k) for k in range(1, ANSWERED + 1)} | {("continue", k) for k in range(1, ANSWERED)}
        self.wait_for("the journal to hold %d answers" % ANSWERED, lambda: want <= self.journal_events())
        self.save_shot("21-wine-session-end-before.png")
        log("%d values rated with the mouse, all in the journal" % ANSWERED)

    def end_session(self):
        started = time.monotonic()
        done = subprocess.run(["wineboot", "--end-session"], env=self.env(), capture_output=True, timeout=60)
        log("wineboot --end-session returned %d after %.2f s" % (done.returncode, time.monotonic() - started))
        if done.returncode != 0:
            raise Failure("the session did not end (wineboot --end-session returned %d): qorv.exe refused it?"
                          % done.returncode)
        try:
            status = self.app.wait(timeout=base.EXIT_TIMEOUT * 2)
        except subprocess.TimeoutExpired:
            raise Failure("qorv.exe still runs %.0f s after the end of the session" % (base.EXIT_TIMEOUT * 2))
        self.app = None
        # Like Windows, Wine ends whatever still runs once its windows have answered: the program
        # has either quit by then or is ended here, and must have kept the row either way.
        if status not in (0, -signal.SIGKILL):
            raise Failure("qorv.exe exited with status %d at the end of the session" % status)
        log("qorv.exe gone (%s), %.2f s after the end of the session began"
            % ("quit with status 0" if status == 0 else "ended by Wine once it had answered", time.monotonic() - started))

    def check_row(self):
        if glob.glob(os.path.join(self.data_folder(), "journal-*.qj")):
            raise Failure("a journal is left on disk: the row was to be written before the program went")
        rows = self.results_rows()
        if rows is None or len(rows) != 1:
            raise Failure("results file %s has %s rows, not 1" % (self.results_path(), None if rows is None else len(rows)))
        row = rows[0]
        expected = {"Code": base.EXPECTED_CODE, "Name": base.EXPECTED_NAME, "Completed": "0"}
        for k in range(1, base.VALUE_COUNT + 1):
            expected["V%d" % k] = str(base.value_button(k) - 2) if k <= ANSWERED else ""
        wrong = ["%s=%r (expected %r)" % (key, row.get(key), want) for key, want in expected.items()
                 if row.get(key) != want]
        if not row.get("End"):
            wrong.append("End is empty (the program was there at the end)")
        if wrong:
            raise Failure("row in %s differs: %s" % (self.results_path(), "; ".join(wrong)))
        log("row written at the end of the session: %s %s, not completed, V1..V%d as clicked, End %s"
            % (row["Code"], row["Name"], ANSWERED, row["End"]))

    def steps(self):
        return self.road_to_the_test() + [
            ("values", self.rate_some_values),
            ("end-session", self.end_session),
            ("row", self.check_row),
        ]


if __name__ == "__main__":
    base.OVERALL_TIMEOUT = 300.0
    sys.exit(base.main(WineSessionEndRun, __doc__))
