#!/usr/bin/env python3
"""Writes the code order the binaries are linked in (cmake/code-order.txt).

The kernel maps a program's code in 64 KB steps around every page it
touches, so code a run needs that lies scattered among code it never runs
(error reporting, the formatter, the language server, rarely used library
members) makes most of the binary resident. Listing the functions typical
runs execute, most widely used first, lets the linker place them together
at the start of the code, and everything else after them.

The list is a layout hint only: a function missing from it, or a name in it
that no longer exists, changes where code lands, never what it does.
Regenerate it after larger changes with a build made by `make build`:

    scripts/order-code.py [BUILD_DIR]

It runs the benchmark workloads and the hello program under valgrind's
call-graph tool (a few minutes) and records, per function, which of them
executed it.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


RUNTIME_START = ["_start", "deregister_tm_clones", "register_tm_clones", "__do_global_dtors_aux",
                 "frame_dummy"]


def workloads():
    """The programs to profile, as (folder, file name) pairs: each runs from
    its own folder with a relative name, as users start programs."""
    bench = os.path.join(ROOT, "bench")
    names = sorted(f for f in os.listdir(bench)
                   if f.endswith(".kel") and os.path.exists(os.path.join(bench, f[:-4] + ".py")))
    return [(os.path.join(ROOT, "examples"), "hello.kel")] + [(bench, n) for n in names]


def starts_python(folder, name):
    with open(os.path.join(folder, name)) as f:
        return re.search(r"^import py ", f.read(), re.M) is not None


def executed_functions(profile, binary):
    """Names of the functions of `binary` that have a cost in a callgrind
    profile (names are compressed: "(id) name" the first time, "(id)" after)."""
    names = {}
    objects = {}
    current = None
    found = set()

    def expand(table, text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table[m.group(1)]

    with open(profile) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                current = expand(objects, line[3:])
            elif line.startswith("cob="):
                expand(objects, line[4:])
            elif line.startswith("fn="):
                # A recursive function's deeper levels are named NAME'2, ...
                name = re.sub(r"'\d+$", "", expand(names, line[3:]))
                if current is not None and os.path.realpath(current) == binary:
                    found.add(name)
            elif line.startswith("cfn="):
                expand(names, line[4:])
    return found


def profile_all(fenk):
    """For every function run: the indexes of the workloads that ran it, and
    whether one of them starts Python."""
    seen = {}
    with_python = set()
    with tempfile.TemporaryDirectory() as tmp:
        for i, (folder, name) in enumerate(workloads()):
            out = os.path.join(tmp, f"{i}.out")
            print(f"profiling {name}", file=sys.stderr)
            subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                            f"--callgrind-out-file={out}", fenk, name],
                           cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
            python = starts_python(folder, name)
            for fn in executed_functions(out, fenk):
                seen.setdefault(fn, set()).add(i)
                if python:
                    with_python.add(fn)
    return seen, with_python


def order(seen, with_python):
    """What runs that start Python execute comes first: they hold CPython's
    memory besides ours, so our pages weigh most there. Within that and
    within the rest, functions every workload runs come first, then those
    fewer run; the functions run by the same set of workloads stay
    together."""
    return sorted(seen, key=lambda fn: (fn not in with_python, -len(seen[fn]), sorted(seen[fn]), fn))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--out", default=os.path.join(ROOT, "cmake", "code-order.txt"))
    args = ap.parse_args()
    fenk = os.path.realpath(os.path.join(args.build, "fenk"))
    # The C runtime's start-up code runs in every process but the profiles
    # do not name it (they show its address, or a description in brackets).
    names = RUNTIME_START + [n for n in order(*profile_all(fenk))
                             if n not in RUNTIME_START and re.match(r"[A-Za-z_.$][\w.$]*$", n)]
    with open(args.out, "w") as f:
        f.write("\n".join(names) + "\n")
    print(f"{len(names)} functions written to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
