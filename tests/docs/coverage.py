#!/usr/bin/env python3
"""Fails when the code defines something the documentation does not describe:

- every row of every library table (builtins, methods of str, lists, maps and
  Ctx, members of the standard modules), listed by the list_library tool,
  needs its heading in docs/reference;
- every subcommand of kelvo (read from its help) needs its heading in
  docs/reference/cli.md, and every option of it a mention there;
- every message text that the lexer, the parser, the loader and the checker
  can report needs to appear in docs/errors.md. Messages are built from
  string literals with the changing parts between them; each literal that
  reads like a piece of a message (it has a space) must occur in the index.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

# Where each library's rows are described, and how their headings begin.
METHOD_RECEIVERS = {"str": "s", "list": "xs", "map": "m", "Ctx": "c"}
HEADING = re.compile(r"^#{2,4} `([^`]*)`", re.M)

# Source files whose literals are the front end's and checker's messages.
DIAG_SOURCES = ["src/check/*.cpp", "src/check/*.h", "src/load/*.cpp", "src/load/*.h",
                "src/syntax/lexer.cpp", "src/syntax/parser.cpp", "src/syntax/parser_expr.cpp",
                "src/syntax/parser_state.h"]
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def headings(path):
    with open(path, encoding="utf-8") as f:
        return HEADING.findall(f.read())


def check_library(args, root, problems):
    rows = subprocess.run([args.list_library], capture_output=True, text=True, check=True)
    ref = os.path.join(root, "docs", "reference")
    builtins = headings(os.path.join(ref, "builtins.md"))
    methods = headings(os.path.join(ref, "methods.md"))
    modules = headings(os.path.join(ref, "modules.md"))
    for line in rows.stdout.splitlines():
        lib, member = line.split()
        if lib == "builtins":
            found, where = [h for h in builtins if h.startswith(member + "(")], "builtins.md"
        elif lib in METHOD_RECEIVERS:
            prefix = f"{METHOD_RECEIVERS[lib]}.{member}("
            found, where = [h for h in methods if h.startswith(prefix)], "methods.md"
        else:
            name = f"{lib}.{member}"
            found = [h for h in modules if h == name or h.startswith(name + "(")
                     or h.startswith(name + " ")]
            where = "modules.md"
        if not found:
            problems.append(f"{lib} {member}: no heading for it in docs/reference/{where}")


def check_commands(args, root, problems):
    cli = open(os.path.join(root, "docs", "reference", "cli.md"), encoding="utf-8").read()
    cli_heads = HEADING.findall(cli)

    def help_of(words):
        r = subprocess.run([args.kelvo] + words + ["--help"], capture_output=True, text=True)
        return r.stdout

    def subcommands(text):
        out, inside = [], False
        for line in text.splitlines():
            if line.strip().upper().startswith("SUBCOMMANDS"):
                inside = True
                continue
            if inside:
                m = re.match(r"^\s+(\w+)\s", line)
                if not m:
                    if line.strip():
                        inside = False
                    continue
                out.append(m.group(1))
        return out

    def options(text):
        return set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", text)) - {"-h", "--help"}

    todo = [[s] for s in subcommands(help_of([]))]
    for words in todo:
        text = help_of(words)
        nested = subcommands(text)
        if nested:
            todo.extend(words + [s] for s in nested)
            continue
        command = "kelvo " + " ".join(words)
        if not any(h == command or h.startswith(command + " ") for h in cli_heads):
            problems.append(f"{command}: no heading for it in docs/reference/cli.md")
        for opt in options(text.split("Options:", 1)[-1] if "Options:" in text else ""):
            if f"`{opt}" not in cli:
                problems.append(f"{command} {opt}: not described in docs/reference/cli.md")


def check_diagnostics(root, problems):
    index = open(os.path.join(root, "docs", "errors.md"), encoding="utf-8").read()
    for pattern in DIAG_SOURCES:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            with open(path, encoding="utf-8") as f:
                src = re.sub(r"//[^\n]*", "", f.read())
            for m in LITERAL.finditer(src):
                text = m.group(1)
                before = src[max(0, m.start() - 12):m.start()]
                if "include" in before or " " not in text.strip() or "\\" in text or "'" in text:
                    continue
                if text.startswith("fn("):  # a signature, not a message
                    continue
                if text not in index:
                    line = src.count("\n", 0, m.start()) + 1
                    rel = os.path.relpath(path, root)
                    problems.append(f"{rel}:{line}: message text {text!r} is not in docs/errors.md")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kelvo", required=True)
    ap.add_argument("--list-library", required=True)
    ap.add_argument("root")
    args = ap.parse_args()
    problems = []
    check_library(args, args.root, problems)
    check_commands(args, args.root, problems)
    check_diagnostics(args.root, problems)
    for p in problems:
        print(p)
    print(f"{len(problems)} undocumented")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
