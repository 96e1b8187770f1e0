#!/usr/bin/env python3
"""Fails when checking a function grows faster than its number of locals.

Checks a program whose one function defines N locals, each read again later
and some passed to a builtin, and the same program with 4N, under callgrind,
and compares the instructions each check takes beyond an almost empty
program's. A linear checker takes about 4 times as many at 4N; a per-local
cost that grows with the scope (a search through every name in scope to
declare or find one) takes about 16 times as many. Instruction counts stay
the same on a busy machine, where times do not.

    check_scaling.py KELVO
"""
import os
import re
import subprocess
import sys
import tempfile

N = 3000
LIMIT = 6.0


def program(n):
    lines = ["fn main() {", "    v0 := 0"]
    for k in range(1, n):
        lines.append(f"    v{k} := v{k // 2} + {k}")
        if k % 50 == 0:
            lines.append(f"    print(v{k})")
    lines.append(f"    print(v{n - 1} + v0)")
    lines.append("}")
    return "\n".join(lines) + "\n"


def instructions(kelvo, text, tmp):
    path = os.path.join(tmp, "locals.kel")
    with open(path, "w") as f:
        f.write(text)
    out = os.path.join(tmp, "callgrind.out")
    p = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", kelvo,
                        "check", path], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"kelvo check failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    m = re.search(r"Collected : (\d+)", p.stderr)
    if not m:
        sys.exit("no instruction count in callgrind's output:\n" + p.stderr)
    return int(m.group(1))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    kelvo = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        base = instructions(kelvo, program(1), tmp)
        small = instructions(kelvo, program(N), tmp) - base
        large = instructions(kelvo, program(4 * N), tmp) - base
    ratio = large / small
    print(f"{N} locals: {small} instructions, {4 * N}: {large}, ratio {ratio:.2f}")
    if ratio > LIMIT:
        sys.exit(f"checking grows faster than the number of locals: ratio {ratio:.2f} > {LIMIT}")


if __name__ == "__main__":
    main()
