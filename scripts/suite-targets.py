#!/usr/bin/env python3
"""What to build for the tests whose names match a pattern: the build folder's files their
commands run (a suite's executable, the program an end-to-end test drives), one per line, as
ninja names them. Prints "all" when a test needs the whole build (it is given the build folder
itself, as the install check is), nothing when no file of the build is needed.

A NAME that is a test's very name stands for that test alone (tst_report, not
tst_reportreader too); any other NAME is a ctest pattern.

Usage: scripts/suite-targets.py BUILD_DIR NAME            (exit status 1: no test matches)
       scripts/suite-targets.py --pattern BUILD_DIR NAME  (prints the pattern for ctest -R)
"""

import json
import os
import re
import subprocess
import sys


def tests_matching(build, pattern):
    shown = subprocess.run(["ctest", "--show-only=json-v1", "-R", pattern], cwd=build,
                           stdout=subprocess.PIPE, check=True, text=True).stdout
    return json.loads(shown).get("tests", [])


def main():
    args = sys.argv[1:]
    pattern_only = args[:1] == ["--pattern"]
    if pattern_only:
        args = args[1:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, name = os.path.realpath(args[0]), args[1]
    pattern = "^%s$" % re.escape(name)
    tests = tests_matching(build, pattern)
    if not tests:
        pattern = name
        tests = tests_matching(build, pattern)
    if pattern_only:
        print(pattern)
        return 0 if tests else 1
    if not tests:
        return 1
    outputs = {line.rsplit(": ", 1)[0] for line in subprocess.run(
        ["ninja", "-C", build, "-t", "targets", "all"], stdout=subprocess.PIPE, check=True,
        text=True).stdout.splitlines()}
    targets = []
    for test in tests:
        if "command" not in test:
            # ctest names no command for an executable not built yet (a fresh build folder):
            # the suite's own target, which has the test's name, else the whole build.
            if test.get("name") not in outputs:
                print("all")
                return 0
            if test["name"] not in targets:
                targets.append(test["name"])
            continue
        for arg in test["command"]:
            path = os.path.realpath(arg) if os.path.isabs(arg) else None
            if path == build:
                print("all")
                return 0
            if path and path.startswith(build + os.sep):
                relative = os.path.relpath(path, build)
                if relative in outputs and relative not in targets:
                    targets.append(relative)
    print("\n".join(targets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
