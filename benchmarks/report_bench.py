#!/usr/bin/python3
# qorv-report beside the engines an analyst would reach for, over generated results files of 1,000
# to 1,000,000 tests: DuckDB and polars (from the npm registry, installed by ./bench into a cache),
# pandas (Debian's) and a one-thread splitter that converts nothing (the floor). The anchors compute
# the 43 core columns of the scores table (Code; MRAT, the type means and centred means of both
# parts), checked against ours on the smallest file; qorv-report writes its whole table of 125
# columns, the group files and the syntax with its data (a copy of the rows). Programs take
# turns; each run is one whole process: wall time, rows per second, peak resident memory
# (wait4), and a time limit. Then the PDFs of 1,000 tests on one core and on all.
# Usage: report_bench.py BUILD_DIR SOURCE_DIR NODE_MODULES   (QORV_REPORT_SIZES: sizes, comma-
# separated, default 1000,100000,1000000; QORV_REPORT_PDFS: tests whose PDFs are drawn, default 1000;
# QORV_REPORT_PDF_RUNS: runs of each job count, taken in turns, default 3)
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build, source, node_modules = sys.argv[1], sys.argv[2], sys.argv[3]
bench = os.path.join(source, "benchmarks")
report = os.path.join(build, "report", "qorv-report")
generate = os.path.join(build, "benchmarks", "qorv-gen-results")
floor = os.path.join(build, "benchmarks", "qorv-csv-floor")
sizes = [int(s) for s in os.environ.get("QORV_REPORT_SIZES", "1000,100000,1000000").split(",")]
work = tempfile.mkdtemp(prefix="report-bench.", dir=build)
cores = os.cpu_count()
node_env = dict(os.environ, NODE_PATH=node_modules)
MEMORY_AIM_MB = 64


def measure(args, limit, env=None):
    """Wall seconds and peak resident MB of one run, or None when it failed or ran past `limit`."""
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=null, stderr=err, env=env)
        timer = threading.Timer(limit, child.kill)
        timer.start()
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
        timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            err.seek(0)
            why = "ran past its limit" if elapsed >= limit else f"exited {child.returncode}"
            print(f"report_bench: {os.path.basename(args[1] if args[0].endswith(('node', 'python3')) else args[0])} {why}: "
                  f"{err.read()[:600]!r}", file=sys.stderr)
            return None
    return elapsed, usage.ru_maxrss / 1024


def results_file(rows):
    path = os.path.join(work, f"results-{rows}.csv")
    subprocess.run([generate, str(rows), path], check=True, timeout=1200)
    return path


def seconds(t):
    return f"{t * 1000:.0f} ms" if t < 1 else f"{t:.2f} s"


def programs(path, rows):
    out = os.path.join(work, "out")
    return [
        ("qorv-report", "125 + group, syntax + data", [report, path, "--scores-only", "--out", os.path.join(out, "qorv")], None),
        ("DuckDB", "43", ["node", os.path.join(bench, "anchor_duckdb.js"), path, os.path.join(out, "duckdb.csv")], node_env),
        ("polars", "43", ["node", os.path.join(bench, "anchor_polars.js"), path, os.path.join(out, "polars.csv")], node_env),
        ("pandas", "43", ["/usr/bin/python3", os.path.join(bench, "pandas_scorer.py"), path, os.path.join(out, "pandas.csv")], None),
        ("splitter, 1 thread (floor)", "none", [floor, path], None),
    ]


def numbers_of(path, delimiter):
    """The anchors' columns, by name, of each row: floats (ours have a decimal comma)."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.DictReader(f, delimiter=delimiter))
    return rows


def agree(ours, theirs):
    """Cells of the anchor's table that differ from ours by more than our last decimal."""
    names = [c for c in theirs[0] if c != "Code"]
    differ = 0
    for a, b in zip(ours, theirs):
        for c in names:
            x, y = a[c].replace(",", "."), b[c]
            if (x == "") != (y == "") or (x and abs(float(x) - float(y)) > 0.00006):
                differ += 1
    return differ, len(names) * len(theirs), len(ours) == len(theirs)


print(f"Load average at the start: {os.getloadavg()[0]:.1f} on {cores} cores (other work on the machine slows "
      "the multi-core figures; every program takes its turns in the same minutes)")
print()
print("| tests in the file (file size) | program | columns | time (median) | rows/s | peak memory | load average | aim | met |")
print("|---|---|---|---|---|---|---|---|---|")
figures = {}
for rows in sizes:
    path = results_file(rows)
    size = os.path.getsize(path) / 1e6
    runs = 5 if rows <= 10000 else 3
    limit = 120 + rows / 1000 * 2  # seconds: far more than any program here needs
    samples = {}
    for turn in range(runs):
        for name, _, args, env in programs(path, rows):
            if name == "pandas" and rows > 100000 and turn > 0:
                continue  # a minute a run: once is enough
            samples.setdefault(name, []).append(measure(args, limit, env))
    if rows == min(sizes):
        ours = numbers_of(os.path.join(work, "out", "qorv", "scores.csv"), ";")
        for name, file in (("DuckDB", "duckdb.csv"), ("polars", "polars.csv"), ("pandas", "pandas.csv")):
            theirs_path = os.path.join(work, "out", file)
            if os.path.exists(theirs_path):
                theirs = numbers_of(theirs_path, ";")
                differ, cells, same_rows = agree(ours, theirs)
                figures[("agree", name)] = (differ, cells, same_rows)
    for name, columns, _, _ in programs(path, rows):
        got = [s for s in samples[name] if s]
        if len(got) < len(samples[name]):
            print(f"| {rows:,} ({size:.1f} MB) | {name} | {columns} | FAILED or past its limit | | | | | |")
            continue
        t = statistics.median(s[0] for s in got)
        mem = max(s[1] for s in got)
        figures[(rows, name)] = (t, mem)
        print(f"| {rows:,} ({size:.1f} MB), {len(got)} runs | {name} | {columns} | {seconds(t)} | {rows / t:,.0f} "
              f"| {mem:.1f} MB | {os.getloadavg()[0]:.1f} | | |")
    os.remove(path)

print()
print("| measure | figure | aim | met |")
print("|---|---|---|---|")
for (kind, name), (differ, cells, same_rows) in ((k, v) for k, v in figures.items() if k[0] == "agree"):
    ok = differ == 0 and same_rows
    print(f"| {name}'s 43 columns against ours, {min(sizes):,} tests | {differ} of {cells} cells differ "
          f"by more than 0.0001 | none | {'yes' if ok else '**no**'} |")
for rows in sizes:
    if (rows, "qorv-report") in figures:
        mem = figures[(rows, "qorv-report")][1]
        print(f"| qorv-report peak memory, {rows:,} tests | {mem:.1f} MB | ≤ {MEMORY_AIM_MB} MB "
              f"| {'yes' if mem <= MEMORY_AIM_MB else '**no**'} |")
big = max(sizes)
ours = figures.get((big, "qorv-report"))
for anchor in ("DuckDB", "polars"):
    theirs = figures.get((big, anchor))
    if ours and theirs:
        print(f"| qorv-report against {anchor}, {big:,} tests | {seconds(ours[0])} against {seconds(theirs[0])} "
              f"({theirs[0] / ours[0]:.2f} ×) | faster | {'yes' if ours[0] < theirs[0] else '**no**'} |")
if ours and (big, "splitter, 1 thread (floor)") in figures:
    f = figures[(big, "splitter, 1 thread (floor)")][0]
    print(f"| qorv-report against the one-thread splitter, {big:,} tests | {seconds(ours[0])} against {seconds(f)} "
          f"({f / ours[0]:.2f} ×) | | |")
if (100000, "qorv-report") in figures and (100000, "pandas") in figures:
    ratio = figures[(100000, "pandas")][0] / figures[(100000, "qorv-report")][0]
    print(f"| rows/s, qorv-report / pandas, 100,000 tests | {ratio:.1f} | ≥ 4 | {'yes' if ratio >= 4 else '**no**'} |")

pdfs = int(os.environ.get("QORV_REPORT_PDFS", "1000"))
pdf_runs = int(os.environ.get("QORV_REPORT_PDF_RUNS", "3"))
path = results_file(pdfs)
job_counts = sorted({1, min(4, cores), cores})
samples = {jobs: [] for jobs in job_counts}
loads = {jobs: [] for jobs in job_counts}
peak = {jobs: 0.0 for jobs in job_counts}
failed = set()
# Rounds of every job count in turn, so that a change of the machine's load falls on all of them.
for _ in range(pdf_runs):
    for jobs in job_counts:
        env = dict(os.environ, QORV_REPORT_JOBS=str(jobs))
        loads[jobs].append(os.getloadavg()[0])
        got = measure([report, path, "--out", os.path.join(work, f"pdf-{jobs}")], 1800, env)
        if not got:
            failed.add(jobs)
            continue
        samples[jobs].append(got[0])
        peak[jobs] = max(peak[jobs], got[1])
times = {}
print()
print("| PDFs | time | PDFs/s | peak memory | aim | met |")
print("|---|---|---|---|---|---|")
for jobs in job_counts:
    if jobs in failed:
        print(f"| {pdfs:,} tests with their PDFs, {jobs} cores | FAILED or past its limit | | | | |")
        continue
    times[jobs] = statistics.median(samples[jobs])
    spread = f"{min(samples[jobs]):.2f}–{max(samples[jobs]):.2f} s, " if len(samples[jobs]) > 1 else ""
    print(f"| {pdfs:,} tests with their PDFs, {jobs} {'core' if jobs == 1 else 'cores'}, median of {len(samples[jobs])} "
          f"({spread}load {min(loads[jobs]):.1f}–{max(loads[jobs]):.1f}) | {seconds(times[jobs])} "
          f"| {pdfs / times[jobs]:,.0f} | {peak[jobs]:.1f} MB | | |")
if 1 in times:
    for jobs in sorted(times)[1:]:
        speedup = times[1] / times[jobs]
        print(f"| PDFs: speed-up on {jobs} cores | {speedup:.1f} × = {speedup / jobs:.2f} × cores | | "
              f"| ≥ 0.8 × cores | {'yes' if speedup >= 0.8 * jobs else '**no**'} |")
subprocess.run(["rm", "-rf", work], check=True, timeout=600)
