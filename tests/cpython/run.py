"""Runs a selection of CPython's own test suites inside the embedded
interpreter, through unittest, and requires the results that the same
interpreter's own executable gives on this machine: the same number of
tests run and skipped, and the same failing tests.

The selection covers what embedding can break: child processes started
from Python (subprocess, and threading's and logging's tests that start
interpreters), the calling frame (warnings, logging), exceptions and their
tracebacks (json), plus modules that mostly run C code (re, csv) or pure
Python (enum, dataclasses, collections, fractions, statistics). datetime is
left out: its suite runs every test twice, pure and C, for a minute of one
core, and exercises nothing of the embedding the others do not.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

SUITES = [
    "test_subprocess", "test_logging", "test_threading", "test_statistics", "test_json",
    "test_warnings", "test_re", "test_dataclasses", "test_collections", "test_enum",
    "test_csv", "test_fractions",
]

HERE = os.path.dirname(os.path.abspath(__file__))

# The same steps as suite.kel, in Python, for the reference run.
REFERENCE = """
import io, sys, unittest
suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
result = unittest.TextTestRunner(stream=io.StringIO(), verbosity=0).run(suite)
print("ran", result.testsRun)
print("skipped", len(result.skipped))
for t, text in result.failures:
    print("failure", t.id())
    print(text)
for t, text in result.errors:
    print("error", t.id())
    print(text)
"""

EXECUTABLE = 'import py "sys"\n\nfn main() error? {\n  print(check str(sys.executable))\n  return none\n}\n'


def summary(out):
    """What must agree: the counts and the failing tests, without the texts."""
    keep = ("ran ", "skipped ", "failure ", "error ")
    return sorted(line for line in out.splitlines() if line.startswith(keep))


def run(argv, cwd, timeout):
    start = time.monotonic()
    try:
        p = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        code = p.returncode
    except subprocess.TimeoutExpired:
        out, err, code = "", f"timed out after {timeout}s", -1
    return code, out, err, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fenk", required=True)
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("suites", nargs="*", default=SUITES)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        probe = os.path.join(tmp, "executable.kel")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(EXECUTABLE)
        code, out, err, _ = run([a.fenk, probe], tmp, 60)
        if code != 0:
            print(f"cannot ask the embedded interpreter for its executable:\n{err}")
            return 1
        python = out.strip()
        print(f"reference: {python}")
        jobs = []
        for name in a.suites:
            module = "test." + name
            jobs.append((name, "fenk", [a.fenk, os.path.join(HERE, "suite.kel"), module]))
            jobs.append((name, "python", [python, "-c", REFERENCE, module]))
        results = {}
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            futures = {pool.submit(run, argv, tmp, a.timeout): (name, who)
                       for name, who, argv in jobs}
            for fut in concurrent.futures.as_completed(futures):
                results[futures[fut]] = fut.result()
        problems = 0
        for name in a.suites:
            fcode, fout, ferr, ftime = results[(name, "fenk")]
            pcode, pout, perr, ptime = results[(name, "python")]
            same = agree(fcode, fout, pcode, pout)
            if not same:
                # Some tests race against the clock (subprocess time-outs), and
                # a loaded machine can make one of them fail in either run: a
                # difference counts once it shows up a second time.
                module = "test." + name
                fcode, fout, ferr, ftime = run(
                    [a.fenk, os.path.join(HERE, "suite.kel"), module], tmp, a.timeout)
                pcode, pout, perr, ptime = run([python, "-c", REFERENCE, module], tmp, a.timeout)
                same = agree(fcode, fout, pcode, pout)
            report(name, same, fout, ferr, fcode, pout, perr, pcode, ftime, ptime)
            problems += 0 if same else 1
    return 1 if problems else 0


def agree(fcode, fout, pcode, pout):
    return fcode == 0 and pcode == 0 and summary(fout) == summary(pout)


def report(name, same, fout, ferr, fcode, pout, perr, pcode, ftime, ptime):
    counts = " ".join(l for l in summary(fout) if not l.startswith(("failure", "error")))
    print(f"{'ok  ' if same else 'FAIL'} {name:18} {counts:22} kelvo {ftime:5.1f}s  python {ptime:5.1f}s")
    if not same:
        print(f"--- python (exit {pcode}):\n{pout}{perr[-2000:]}")
        print(f"--- kelvo (exit {fcode}):\n{fout}{ferr[-2000:]}")


if __name__ == "__main__":
    sys.exit(main())
