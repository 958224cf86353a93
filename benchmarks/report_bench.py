#!/usr/bin/python3
# qorv-report against a pandas scorer of the same keys, on generated results files of 1 to
# 1,000,000 tests: wall time, rows per second and peak resident memory of each whole process
# (wait4), then the PDFs of 1,000 tests drawn on one core and on every core.
# Usage: report_bench.py BUILD_DIR SOURCE_DIR   (QORV_REPORT_SIZES: sizes to run, comma-separated;
# QORV_REPORT_PDFS: tests whose PDFs are drawn, default 1000; QORV_REPORT_PDF_RUNS: runs of each
# job count, taken in turns, default 3)
import os
import statistics
import subprocess
import sys
import tempfile
import time

build, source = sys.argv[1], sys.argv[2]
report = os.path.join(build, "report", "qorv-report")
generate = os.path.join(build, "benchmarks", "qorv-gen-results")
scorer = os.path.join(source, "benchmarks", "pandas_scorer.py")
sizes = [int(s) for s in os.environ.get("QORV_REPORT_SIZES", "1,1000,10000,100000,1000000").split(",")]
work = tempfile.mkdtemp(prefix="report-bench.", dir=build)
cores = os.cpu_count()


def measure(args, env=None):
    """Wall seconds and peak resident MB of one run; stdout goes nowhere, a failure stops."""
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=null, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            err.seek(0)
            sys.exit(f"report_bench: {args[0]} exited {child.returncode}: {err.read()[:2000]!r}")
    return elapsed, usage.ru_maxrss / 1024


def runs_for(rows):
    return 5 if rows <= 10000 else 3 if rows <= 100000 else 1


def median_of(args, runs, env=None):
    samples = [measure(args, env) for _ in range(runs)]
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


def results_file(rows):
    path = os.path.join(work, f"results-{rows}.csv")
    subprocess.run([generate, str(rows), path], check=True)
    return path


def seconds(t):
    return f"{t * 1000:.1f} ms" if t < 1 else f"{t:.2f} s"


load = os.getloadavg()[0]
print(f"Load average at the start: {load:.1f} on {cores} cores (other work on the machine slows the multi-core figures)")
print()
print("| tests in the file (file size) | qorv-report: time | rows/s | peak memory | pandas: time | rows/s "
      "| peak memory | rows/s, qorv-report / pandas | aim | met |")
print("|---|---|---|---|---|---|---|---|---|---|")
for rows in sizes:
    path = results_file(rows)
    size = os.path.getsize(path) / 1e6
    out = os.path.join(work, f"out-{rows}")
    runs = runs_for(rows)
    q_time, q_mem = median_of([report, path, "--scores-only", "--out", out], runs)
    p_time, p_mem = median_of(["/usr/bin/python3", scorer, path, os.path.join(work, f"pandas-{rows}.csv")], runs)
    ratio = p_time / q_time
    aim = "≥ 4" if rows == 100000 else ""
    met = ("yes" if ratio >= 4 else "**no**") if aim else ""
    print(f"| {rows:,} ({size:.1f} MB), median of {runs} | {seconds(q_time)} | {rows / q_time:,.0f} | {q_mem:.1f} MB "
          f"| {seconds(p_time)} | {rows / p_time:,.0f} | {p_mem:.1f} MB | {ratio:.1f} | {aim} | {met} |")
    os.remove(path)

pdfs = int(os.environ.get("QORV_REPORT_PDFS", "1000"))
pdf_runs = int(os.environ.get("QORV_REPORT_PDF_RUNS", "3"))
path = results_file(pdfs)
job_counts = sorted({1, min(4, cores), cores})
samples = {jobs: [] for jobs in job_counts}
loads = {jobs: [] for jobs in job_counts}
peak = {jobs: 0.0 for jobs in job_counts}
# Rounds of every job count in turn, so that a change of the machine's load falls on all of them.
for _ in range(pdf_runs):
    for jobs in job_counts:
        env = dict(os.environ, QORV_REPORT_JOBS=str(jobs))
        loads[jobs].append(os.getloadavg()[0])
        t, mem = measure([report, path, "--out", os.path.join(work, f"pdf-{jobs}")], env)
        samples[jobs].append(t)
        peak[jobs] = max(peak[jobs], mem)
times = {jobs: statistics.median(samples[jobs]) for jobs in job_counts}
for jobs in job_counts:
    spread = f"{min(samples[jobs]):.2f}–{max(samples[jobs]):.2f} s" if len(samples[jobs]) > 1 else ""
    print(f"| {pdfs:,} tests with their PDFs, {jobs} {'core' if jobs == 1 else 'cores'}, median of {len(samples[jobs])} "
          f"({spread}; load {min(loads[jobs]):.1f}–{max(loads[jobs]):.1f}) | {seconds(times[jobs])} "
          f"| {pdfs / times[jobs]:,.0f} PDFs/s | {peak[jobs]:.1f} MB | | | | | | |")
for jobs in job_counts[1:]:
    speedup = times[1] / times[jobs]
    print(f"| PDFs: speed-up on {jobs} cores | {speedup:.1f} × | | | | | | {speedup / jobs:.2f} × cores "
          f"| ≥ 0.8 × cores | {'yes' if speedup >= 0.8 * jobs else '**no**'} |")
subprocess.run(["rm", "-rf", work], check=True)
