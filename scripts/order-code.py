#!/usr/bin/env python3
"""Writes the code order the binaries are linked in (cmake/code-order.txt).

The kernel maps a program's code in 64 KB steps around every page it
touches, so code a run needs that lies scattered among code it never runs
(error reporting, the formatter, the language server, rarely used library
members) makes most of the binary resident. Listing the functions typical
runs execute, most widely used first, lets the linker place them together
at the start of the code, and everything else after them. The read-only
data is mapped the same way: the constant tables those functions read
(number formatting and parsing tables, hash table sizes, vtables) follow the
functions in the list, so they too go first in their sections instead of
among large tables a typical run never reads. The jump tables of those
functions' switches carry no symbol the list could name: the linker script
cmake/rodata-order.ld, written alongside, places them.

The list and the script are layout hints only: a function missing from
them, or a name in them that no longer exists, changes where code and data
land, never what they do. Regenerate both after larger changes with a build
made by `make build`:

    scripts/order-code.py [BUILD_DIR]

It runs the benchmark workloads and the hello program under valgrind's
call-graph tool (a few minutes) and records, per function, which of them
executed it.
"""
import argparse
import bisect
import glob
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
    # scaling.kel is no workload: its cases run far longer than a typical
    # program and would only slow the profiling down.
    names = sorted(f for f in os.listdir(bench)
                   if f.endswith(".kel") and f != "scaling.kel"
                   and os.path.exists(os.path.join(bench, f[:-4] + ".py")))
    return [(os.path.join(ROOT, "examples"), "hello.kel")] + [(bench, n) for n in names]


def starts_python(folder, name):
    with open(os.path.join(folder, name)) as f:
        return re.search(r"^import py ", f.read(), re.M) is not None


def executed_functions(profile, binary):
    """Every name of the functions of `binary` whose code ran in a callgrind
    profile written with instruction addresses. Naming functions by the
    binary's own symbols at those addresses counts what the profile names
    differently or not at all (a destructor entered by a jump, the second
    name of a constructor). Names in the profile are compressed: "(id) name"
    the first time, "(id)" after."""
    names = {}
    objects = {}
    current = None
    in_main = False
    addresses = set()
    main_start = None

    def expand(table, text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table[m.group(1)]

    with open(profile) as f:
        for line in f:
            if line.startswith("ob="):
                current = os.path.realpath(expand(objects, line[3:].rstrip("\n"))) == binary
            elif line.startswith("cob="):
                expand(objects, line[4:].rstrip("\n"))
            elif line.startswith("fn="):
                in_main = expand(names, line[3:].rstrip("\n")) == "main"
            elif line.startswith("cfn="):
                expand(names, line[4:].rstrip("\n"))
            elif current and line.startswith("0x"):
                address = int(line.split(None, 1)[0], 16)
                addresses.add(address)
                if in_main and (main_start is None or address < main_start):
                    main_start = address
    # The profile shows where the binary was loaded; `main` runs from its
    # first instruction, which gives the distance to the symbols' addresses.
    by_address = function_names(binary)
    ranges = sorted((a, a + size) for a, size, kind, _ in symbols(binary)
                    if kind in "tTwW" and size > 0)
    starts = [r[0] for r in ranges]
    main = next(a for a, names_at in by_address.items() if "main" in names_at)
    shift = main_start - main
    found = set()
    for address in addresses:
        i = bisect.bisect_right(starts, address - shift) - 1
        if i >= 0 and address - shift < ranges[i][1]:
            found.update(by_address[ranges[i][0]])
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
            subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=yes",
                            "--compress-pos=no", f"--callgrind-out-file={out}", fenk, name],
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


# A larger table is rarely read whole: among the small hot objects it would
# only push them apart.
LARGEST_DATA = 8 * 1024


def symbols(binary):
    """The defined symbols of `binary` as (address, size, type, name)."""
    out = subprocess.run(["nm", "-S", "--defined-only", binary], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4:
            yield int(fields[0], 16), int(fields[1], 16), fields[2], fields[3]


def function_names(binary):
    """Every name of each function of `binary` by address: a constructor or
    destructor has two names, the profiles give either."""
    names = {}
    for address, _, kind, name in symbols(binary):
        if kind in "tTwW":
            names.setdefault(address, []).append(name)
    return names


def referenced_data(binary, functions):
    """The data objects the machine code of `functions` addresses, in the
    order of the functions and of their first reference."""
    objects = sorted((a, a + size, name) for a, size, kind, name in symbols(binary)
                     if kind in "rRdDbBvVu" and 0 < size <= LARGEST_DATA)
    starts = [o[0] for o in objects]
    address_of = {n: a for a, names in function_names(binary).items() for n in names}
    refs = {}
    current = None
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-w", binary],
                             capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        head = re.match(r"([0-9a-f]+) <.+>:$", line)
        if head:
            current = refs.setdefault(int(head.group(1), 16), [])
            continue
        target = re.search(r"# ([0-9a-f]+) <", line)
        if target and current is not None:
            address = int(target.group(1), 16)
            i = bisect.bisect_right(starts, address) - 1
            if i >= 0 and address < objects[i][1]:
                current.append(objects[i][2])
    seen = set()
    names = []
    for fn in functions:
        for name in refs.get(address_of.get(fn), ()):
            if name not in seen:
                seen.add(name)
                names.append(name)
    return names


def rodata_sections(build):
    """The names of the read-only data sections of the objects the binaries
    are linked from: ours and the C++ runtime's."""
    objects = glob.glob(os.path.join(build, "*.a"))
    objects += glob.glob(os.path.join(build, "CMakeFiles", "*.dir", "**", "*.o"), recursive=True)
    runtime = subprocess.run(["c++", "-print-file-name=libstdc++.a"], capture_output=True,
                             text=True).stdout.strip()
    if os.path.isabs(runtime):
        objects.append(runtime)
    out = subprocess.run(["objdump", "-h"] + objects, capture_output=True, text=True).stdout
    return {f[1] for f in (line.split() for line in out.splitlines())
            if len(f) > 1 and f[1].startswith(".rodata.")}


def jump_table_script(binary, build, functions):
    """A linker script that puts the read-only data sections of `functions`
    first among the read-only data: they hold the jump tables of the
    functions' switches, which have no symbol the order list could name."""
    by_address = function_names(binary)
    address_of = {n: a for a, names in by_address.items() for n in names}
    existing = rodata_sections(build)
    sections = []
    for fn in functions:
        for name in by_address.get(address_of.get(fn), [fn]):
            section = ".rodata." + name
            if section in existing and section not in sections:
                sections.append(section)
    lines = [f"    *({s})" for s in sections]
    return (JUMP_TABLE_HEADER + "SECTIONS {\n  .rodata : {\n" + "\n".join(lines) +
            "\n  }\n} INSERT BEFORE .gcc_except_table;\n")


JUMP_TABLE_HEADER = """\
/* Written by scripts/order-code.py with cmake/code-order.txt. The jump
   tables of the functions a typical run executes go first among the
   read-only data, next to the constants the order list places there, so
   the pages of that data a run touches lie together. Only where the
   sections sit changes. */
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--out", default=os.path.join(ROOT, "cmake", "code-order.txt"))
    ap.add_argument("--script", default=os.path.join(ROOT, "cmake", "rodata-order.ld"))
    args = ap.parse_args()
    fenk = os.path.realpath(os.path.join(args.build, "fenk"))
    # The C runtime's start-up code runs in every process but the profiles
    # do not name it (they show its address, or a description in brackets).
    functions = RUNTIME_START + [n for n in order(*profile_all(fenk))
                                 if n not in RUNTIME_START and re.match(r"[A-Za-z_.$][\w.$]*$", n)]
    data = [n for n in referenced_data(fenk, functions) if n not in functions]
    with open(args.out, "w") as f:
        f.write("\n".join(functions + data) + "\n")
    with open(args.script, "w") as f:
        f.write(jump_table_script(fenk, args.build, functions))
    print(f"{len(functions)} functions and {len(data)} data objects written to {args.out}",
          file=sys.stderr)


if __name__ == "__main__":
    main()
