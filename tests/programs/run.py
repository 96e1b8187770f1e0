#!/usr/bin/env python3
"""Runs every golden program through fenk and compares what it does with the
expectations written in its comments:

    // expect: TEXT          one standard-output line, in order
    // expect stderr: TEXT   one standard-error line, in order
    // exit: N               the exit code (default 0, or 1 when stderr is expected)
    // args: A B             program arguments, split on white space; {tmp} stands
                             for a fresh temporary directory, removed afterwards
    // stdin: TEXT           one line of standard input
    // fenk: A B             the whole fenk argument list instead of the file (run in the case's folder)
    CODE // error: COL: MSG  a diagnostic of the check at this line and column; a line may
                             carry several. Taken from every .kel file of a folder case,
                             each with its own file name. The diagnostics must match these
                             exactly, as a set (their order is pinned by `expect stderr`
                             cases); nothing runs, exit 1.

A case is a .kel file, or a folder holding main.kel (the other .kel files in
it are its modules, and their comments count too only for main.kel).

    run.py --fenk build/fenk tests/programs            every case
    run.py --fenk build/fenk tests/programs arith/ops  the cases whose path holds the text
    run.py --fenk build/fenk --update tests/programs arith/ops

--update rewrites the expect, expect stderr and exit lines of each selected
case that fails from what it does now, in place of the old ones, for review
with `git diff` after a deliberate change of behaviour. Cases whose
expectations are `// error:` comments are reported, never rewritten.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(r"^\s*//\s?(expect stderr|expect|exit|args|stdin|fenk):(?: (.*)|)$")
ERROR = re.compile(r"//\s?error: (\d+): (.*?)(?=\s*//\s?error: |$)")
DIAG = re.compile(r"^(?:error: )?([^:\s]+\.kel):(\d+):(\d+): (.*)$")


def cases(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        if "main.kel" in filenames and dirpath != root:
            dirnames[:] = []
            yield os.path.join(dirpath, "main.kel")
            continue
        for f in sorted(filenames):
            if f.endswith(".kel"):
                yield os.path.join(dirpath, f)


def parse(path):
    spec = {"stdout": [], "stderr": [], "exit": None, "args": [], "stdin": [], "fenk": None}
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            m = DIRECTIVE.match(line.rstrip("\n"))
            if not m:
                continue
            key, val = m.group(1), m.group(2) or ""
            if key == "expect":
                spec["stdout"].append(val)
            elif key == "expect stderr":
                spec["stderr"].append(val)
            elif key == "exit":
                spec["exit"] = int(val)
            elif key == "args":
                spec["args"] = val.split()
            elif key == "stdin":
                spec["stdin"].append(val)
            elif key == "fenk":
                spec["fenk"] = val.split()
    if spec["exit"] is None:
        spec["exit"] = 1 if spec["stderr"] else 0
    return spec


def expected_errors(path):
    """The diagnostics the `// error:` comments of a case expect."""
    folder = os.path.dirname(path)
    files = [path]
    if os.path.basename(path) == "main.kel":
        files = [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".kel")]
    out = []
    for f in files:
        with open(f, encoding="utf-8", errors="surrogateescape") as src:
            for n, line in enumerate(src, 1):
                code = line.split("//", 1)[0]
                if not code.strip():
                    continue
                for col, msg in ERROR.findall(line):
                    out.append(f"{os.path.basename(f)}:{n}:{col}: {msg}")
    return out


def check_errors(want, err, out, code):
    problems = []
    got = []
    for line in err:
        m = DIAG.match(line)
        got.append(f"{m.group(1)}:{m.group(2)}:{m.group(3)}: {m.group(4)}" if m else "unparsed: " + line)
    if sorted(got) != sorted(want):
        lines = ["diagnostics differ:"]
        lines += [f"  missing: {w}" for w in sorted(set(want) - set(got))]
        lines += [f"  unexpected: {g}" for g in sorted(set(got) - set(want))]
        if len(lines) == 1:
            lines.append(f"  expected {sorted(want)}, got {sorted(got)}")
        problems.append("\n".join(lines))
    if err and not err[0].startswith("error: "):
        problems.append("the first diagnostic lacks the error prefix")
    if out:
        problems.append(f"the program ran: {out!r}")
    if code != 1:
        problems.append(f"exit code {code}, expected 1")
    return problems


def run_case(fenk, path, timeout, observed=None):
    with tempfile.TemporaryDirectory() as tmp:
        return run_in(fenk, path, timeout, tmp, observed)


def run_in(fenk, path, timeout, tmp, observed=None):
    spec = parse(path)
    folder = os.path.dirname(path)
    args = [a.replace("{tmp}", tmp) for a in spec["args"]]
    argv = [fenk] + (spec["fenk"] if spec["fenk"] is not None else [os.path.basename(path)] + args)
    stdin = "".join(l + "\n" for l in spec["stdin"])
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.dirname(os.path.abspath(__file__)), "pylib"))
    try:
        p = subprocess.run(argv, cwd=folder, input=stdin.encode(), capture_output=True,
                           timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return [f"timed out after {timeout}s"]
    out = p.stdout.decode("utf-8", "replace").split("\n")
    err = p.stderr.decode("utf-8", "replace").split("\n")
    if out and out[-1] == "":
        out.pop()
    if err and err[-1] == "":
        err.pop()
    problems = []
    errors = expected_errors(path)
    if observed is not None and not errors:
        observed.update(stdout=out, stderr=err, exit=p.returncode)
    if errors:
        return check_errors(errors, err, out, p.returncode)
    if out != spec["stdout"]:
        problems.append(diff("stdout", spec["stdout"], out))
    if err != spec["stderr"]:
        problems.append(diff("stderr", spec["stderr"], err))
    if p.returncode != spec["exit"]:
        problems.append(f"exit code {p.returncode}, expected {spec['exit']}")
    return problems


UPDATED = re.compile(r"^\s*//\s?(expect stderr|expect|exit):")


def update_case(path, observed):
    """Puts the observed outcome in place of the case's expect and exit lines:
    where the first of them stood, or at the end when it had none."""
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        lines = f.read().split("\n")
    kept, at = [], None
    for line in lines:
        if UPDATED.match(line):
            if at is None:
                at = len(kept)
            continue
        kept.append(line)
    if at is None:
        at = len(kept) - 1 if kept and kept[-1] == "" else len(kept)
    new = [f"// expect: {l}" for l in observed["stdout"]]
    new += [f"// expect stderr: {l}" for l in observed["stderr"]]
    default_exit = 1 if observed["stderr"] else 0
    if observed["exit"] != default_exit:
        new.append(f"// exit: {observed['exit']}")
    kept[at:at] = new
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write("\n".join(kept))


def diff(what, want, got):
    lines = [f"{what} differs:"]
    for i in range(max(len(want), len(got))):
        w = want[i] if i < len(want) else "<none>"
        g = got[i] if i < len(got) else "<none>"
        mark = "  " if w == g else "! "
        lines.append(f"  {mark}{i + 1}: expected {w!r}")
        if w != g:
            lines.append(f"  {mark}{i + 1}:      got {g!r}")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fenk", required=True)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--update", action="store_true",
                    help="rewrite the expectations of failing cases from their current outcome")
    ap.add_argument("root")
    ap.add_argument("filter", nargs="?", default="")
    a = ap.parse_args()
    passed = failed = 0
    for path in cases(a.root):
        rel = os.path.relpath(path, a.root)
        if a.filter not in rel:
            continue
        observed = {} if a.update else None
        problems = run_case(os.path.abspath(a.fenk), path, a.timeout, observed)
        if problems and observed:
            update_case(path, observed)
            print(f"UPDATED {rel}")
            passed += 1
            continue
        if problems:
            failed += 1
            print(f"FAIL {rel}")
            for pr in problems:
                print("  " + pr.replace("\n", "\n  "))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed or passed == 0 else 0)


if __name__ == "__main__":
    main()
