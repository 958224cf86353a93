#!/usr/bin/env python3
"""A logout, a shutdown or Ctrl+C mid-test keeps the test's row: the real program, real signals.

Same machinery as e2e_kill_recover.py (own Xvfb, real X input, private HOME and XDG_DATA_HOME):
system menu -> "О программе" -> OK, code and name on the physical keys, a few values rated with
the mouse, the last one left without its Continue; then SIGTERM (what a session's end sends),
SIGHUP (a terminal or session gone) and SIGINT (Ctrl+C), one program start each. Each time the
program must quit by itself with status 0, having written the not-completed row with exactly
those answers and its end time, and left no journal: nothing waits for the next start.

Usage: e2e_session_end.py PATH_TO_QORV
Screenshots go to $QORV_SHOTS_DIR (default ./shots).
"""

import signal
import subprocess
import sys
import time

import e2e_kill_recover as kill
import e2e_real_input as e2e
from e2e_real_input import Failure, log

SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class SessionEndRun(kill.KillRecoverRun):
    SHOT_PREFIX = "10-e2e-session-end"

    def __init__(self, qorv, shots):
        super().__init__(qorv, shots)
        self.deadline += 60.0 * (len(SIGNALS) - 1)  # three roads to the test
        self.ended = 0

    def end_with(self, signo):
        def step():
            pid = self.app.pid
            self.app.send_signal(signo)
            sent = time.monotonic()
            try:
                status = self.app.wait(timeout=e2e.EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise Failure("qorv (pid %d) still runs %.0f s after %s" % (pid, e2e.EXIT_TIMEOUT, signo.name))
            if status != 0:
                raise Failure("qorv ended with status %d after %s, not by quitting (0)" % (status, signo.name))
            self.app = None
            self.ended += 1
            log("qorv (pid %d) quit with status 0, %.2f s after %s" % (pid, time.monotonic() - sent, signo.name))
        return step

    def check_row_written(self):
        if self.journals():
            raise Failure("journal left on disk after the program quit: %s" % self.journals())
        ours = self.rows_of_subject()
        if len(ours) != self.ended:
            raise Failure("%d rows for %s %s after %d endings, not %d"
                          % (len(ours), e2e.EXPECTED_CODE, e2e.EXPECTED_NAME, self.ended, self.ended))
        row = ours[-1]
        wrong = []
        for k in range(1, e2e.VALUE_COUNT + 1):
            want = str(e2e.value_button(k) - 2) if k <= kill.ANSWERED else ""
            if row.get("V%d" % k) != want:
                wrong.append("V%d=%r (expected %r)" % (k, row.get("V%d" % k), want))
        if row.get("Completed") != "0":
            wrong.append("Completed=%r (expected '0')" % row.get("Completed"))
        if not row.get("End"):
            wrong.append("End is empty (the end is known: the program was there)")
        if wrong:
            raise Failure("row in %s differs: %s" % (self.results_path(), "; ".join(wrong)))
        self.check_mode(self.results_path(), kill.FILE_MODE)
        log("row %d written at once: not completed, V1..V%d as clicked, End %s; no journal"
            % (self.ended, kill.ANSWERED, row["End"]))

    def steps(self):
        steps = []
        for n, signo in enumerate(SIGNALS):
            road = self.road_to_the_test()
            if n > 0:
                road = [s for s in road if s[0] != "start-xvfb"]
            steps += [("%s-%s" % (name, signo.name), step) for name, step in road] + [
                ("values-" + signo.name, self.rate_some_values),
                (signo.name, self.end_with(signo)),
                ("row-after-" + signo.name, self.check_row_written),
            ]
        return steps


if __name__ == "__main__":
    sys.exit(e2e.main(SessionEndRun, __doc__))
