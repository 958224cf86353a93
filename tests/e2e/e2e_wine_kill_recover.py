#!/usr/bin/env python3
"""The Windows program killed mid-test under Wine loses nothing: the next start makes the row.

The road of e2e_wine.py (a fresh prefix, Wine's virtual desktop, real X input) up to a few values
rated with the mouse, the last one not continued; then the Wine process of qorv.exe is killed
(SIGKILL: on Windows, as TerminateProcess or a power cut, no code of the program runs). The
journal must be on disk in the profile's AppData\\Local\\QORV and no row yet; the second start must
append one not-completed row with exactly those answers and delete the journal; "Close" from the
system menu then ends it with status 0, the row still the only one.

Usage: e2e_wine_kill_recover.py PATH_TO_QORV_EXE
Screenshots go to $QORV_SHOTS_DIR (default ./shots), named 21-wine-kill-*.png on failure.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_kill_recover  # noqa: E402
import e2e_real_input as base  # noqa: E402
import e2e_wine  # noqa: E402
from e2e_real_input import log  # noqa: E402


class WineKillRecoverRun(e2e_wine.WineRun, e2e_kill_recover.KillRecoverRun):
    SHOT_PREFIX = "21-wine-kill"

    def check_mode(self, path, want):
        # Windows keeps rights as ACLs, which Wine shows as Linux modes only roughly (the folder
        # made for its user alone reads 0750 here); the ACL itself is read back through the
        # Windows API by the suites (tst_nativefile, tst_report).
        pass

    def restart(self):
        self.start_app("qorv-2.log")
        self.find_main_window()
        log("second start: main window shown")

    def close_second(self):
        self.close_program()

    def steps(self):
        return self.road_to_the_test() + [
            ("values", self.rate_some_values),
            ("kill", self.kill_program),
            ("journal-left", self.check_left_behind),
            ("restart", self.restart),
            ("recovered-row", self.check_recovered_row),
            ("close", self.close_second),
            ("after-close", self.check_after_close),
        ]


if __name__ == "__main__":
    base.OVERALL_TIMEOUT = 400.0
    sys.exit(base.main(WineKillRecoverRun, __doc__))
