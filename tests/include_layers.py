#!/usr/bin/env python3
"""Fails when an include in src/ points up the layers.

The folders of src/ are layers, lowest first. A file may include headers of
its own folder and of the folders before it, never of a folder after it, so
each layer can be read, built and tested with only what lies below it.

    include_layers.py SRC_DIR
"""
import pathlib
import re
import sys

LAYERS = [
    "base",
    "syntax",
    "load",
    "check",
    "lower",
    "format",
    "runtime",
    "interp",
    "stdlib",
    "bridge",
    "project",
    "driver",
    "tools",
]

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)


def problems(src: pathlib.Path):
    rank = {name: i for i, name in enumerate(LAYERS)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in rank:
            yield f"{path}: folder {folder} is not one of the layers"
            continue
        text = path.read_text(encoding="utf-8")
        for m in INCLUDE.finditer(text):
            target = m.group(1).split("/")[0]
            line = text.count("\n", 0, m.start()) + 1
            if target not in rank:
                yield f"{path}:{line}: include \"{m.group(1)}\" is not written from src/"
            elif rank[target] > rank[folder]:
                yield f"{path}:{line}: {folder} includes {m.group(1)}, a layer above it"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = list(problems(pathlib.Path(sys.argv[1])))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
