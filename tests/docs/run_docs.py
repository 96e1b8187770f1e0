#!/usr/bin/env python3
"""Runs every example of the Markdown files under docs/ and compares what it
does with what the text says it does. The markup is described at the top of
docs/README.md; in short, fenced blocks by their info string:

    ```kelvo    a program. Written to main.kel (or to NAME when its first line
                is `// file: NAME`, which makes it a module or test file of the
                examples that follow in the same page). Then, by the fenced
                block that directly follows it:
                  ```output   fenk runs main.kel: standard output is exactly
                              the block, exit 0 (or 1 when an ```error block
                              comes next as well)
                  ```error    fenk runs main.kel: standard error is exactly
                              the block, exit 1 (a check failure or a fault)
                  anything else (or nothing): `kelvo check` must pass silently;
                              a `// file:` block is not checked alone
    ```console  commands, each on a line starting with "$ ", run in the page's
                folder; the lines up to the next command are its standard output
                and standard error together; a last line "[exit N]" gives a
                nonzero exit code.

Every page runs in a fresh temporary folder of its own, so a page's files are
seen by the later examples of the same page only. With --update the output,
error and console blocks are rewritten from what the programs do now, for
review before committing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```([\w-]*)\s*$")
FILE_LINE = re.compile(r"^// file: (\S+)\s*$")
EXIT_LINE = re.compile(r"^\[exit (\d+)\]$")
TIMEOUT = 60


class Block:
    def __init__(self, kind, start, end, lines):
        self.kind, self.start, self.end, self.lines = kind, start, end, lines

    @property
    def text(self):
        return "".join(line + "\n" for line in self.lines)


def blocks(lines):
    """The fenced blocks of a page: kind, first and last line index, body."""
    out, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and lines[j].rstrip() != "```":
            j += 1
        out.append(Block(m.group(1), i, j, lines[i + 1:j]))
        i = j + 1
    return out


def adjacent(lines, a, b):
    """Whether block b follows block a with nothing but blank lines between."""
    return all(not lines[k].strip() for k in range(a.end + 1, b.start))


class Page:
    def __init__(self, path, tools, update):
        self.path, self.tools, self.update = path, tools, update
        with open(path, encoding="utf-8") as f:
            self.lines = f.read().split("\n")
        self.failures = []
        self.count = 0
        self.replacements = {}  # block start -> new body lines

    def fail(self, block, what):
        rel = os.path.relpath(self.path)
        self.failures.append(f"{rel}:{block.start + 1}: {what}")

    def run(self, argv, cwd, merge=False):
        env = dict(os.environ)
        env["PATH"] = self.tools["bin"] + os.pathsep + env.get("PATH", "")
        env.pop("NO_COLOR", None)
        env["NO_COLOR"] = "1"
        try:
            p = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                               timeout=TIMEOUT, shell=isinstance(argv, str))
        except subprocess.TimeoutExpired:
            return None
        decode = lambda b: b.decode("utf-8", "replace") if b is not None else ""
        return p.returncode, decode(p.stdout), decode(p.stderr)

    def expect(self, block, want, got, what):
        if want == got:
            return
        if self.update:
            self.replacements[block.start] = got.split("\n")[:-1] if got.endswith("\n") \
                else got.split("\n")
            return
        self.fail(block, f"{what} differs\n--- expected\n{want}--- got\n{got}")

    def program(self, code, following, cwd):
        self.count += 1
        name = "main.kel"
        m = FILE_LINE.match(code.lines[0]) if code.lines else None
        if m:
            name = m.group(1)
        target = os.path.join(cwd, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(code.text)
        out = next((b for b in following if b.kind == "output"), None)
        err = next((b for b in following if b.kind == "error"), None)
        if out is None and err is None:
            if m:
                return
            r = self.run([self.tools["kelvo"], "check", name], cwd)
            if r is None:
                self.fail(code, "check timed out")
            elif r != (0, "", ""):
                self.fail(code, f"does not check clean (exit {r[0]}):\n{r[1]}{r[2]}")
            return
        r = self.run([self.tools["fenk"], name], cwd)
        if r is None:
            self.fail(code, "run timed out")
            return
        status, stdout, stderr = r
        want_status = 1 if err else 0
        if status != want_status and not self.update:
            self.fail(code, f"exit {status}, expected {want_status}\n{stdout}{stderr}")
        if out is not None:
            self.expect(out, out.text, stdout, "standard output")
        elif stdout:
            self.fail(code, f"unexpected standard output:\n{stdout}")
        if err is not None:
            self.expect(err, err.text, stderr, "standard error")
        elif stderr:
            self.fail(code, f"unexpected standard error:\n{stderr}")

    def console(self, block, cwd):
        self.count += 1
        commands, current = [], None
        for line in block.lines:
            if line.startswith("$ "):
                current = [line[2:], []]
                commands.append(current)
            elif current is not None:
                current[1].append(line)
        new_lines = []
        for command, expected in commands:
            want_status = 0
            if expected and EXIT_LINE.match(expected[-1]):
                want_status = int(EXIT_LINE.match(expected[-1]).group(1))
                expected = expected[:-1]
            r = self.run(command, cwd, merge=True)
            if r is None:
                self.fail(block, f"{command}: timed out")
                return
            status, output, _ = r
            # The page's folder differs at every run; show it as a reader's
            # current folder.
            output = output.replace(os.path.realpath(cwd), "$PWD").replace(cwd, "$PWD")
            got = output.split("\n")[:-1] if output.endswith("\n") else output.split("\n")
            if output == "":
                got = []
            new_lines.append("$ " + command)
            new_lines.extend(got)
            if status != 0:
                new_lines.append(f"[exit {status}]")
            if self.update:
                continue
            if got != expected:
                self.fail(block, f"{command}: output differs\n--- expected\n" +
                          "".join(l + "\n" for l in expected) + "--- got\n" + output)
            if status != want_status:
                self.fail(block, f"{command}: exit {status}, expected {want_status}")
        if self.update and new_lines != block.lines:
            self.replacements[block.start] = new_lines

    def check(self):
        all_blocks = blocks(self.lines)
        cwd = os.path.realpath(tempfile.mkdtemp(prefix="kelvo-docs-"))
        try:
            for i, b in enumerate(all_blocks):
                if b.kind == "kelvo":
                    following = []
                    prev = b
                    for nb in all_blocks[i + 1:]:
                        if nb.kind not in ("output", "error") or not adjacent(self.lines, prev, nb):
                            break
                        following.append(nb)
                        prev = nb
                    self.program(b, following, cwd)
                elif b.kind == "console":
                    self.console(b, cwd)
        finally:
            shutil.rmtree(cwd, ignore_errors=True)
        if self.update and self.replacements:
            out, i = [], 0
            by_start = {b.start: b for b in all_blocks}
            while i < len(self.lines):
                if i in self.replacements:
                    b = by_start[i]
                    out.append(self.lines[i])
                    out.extend(self.replacements[i])
                    i = b.end
                    continue
                out.append(self.lines[i])
                i += 1
            with open(self.path, "w", encoding="utf-8") as f:
                f.write("\n".join(out))


def pages(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for f in sorted(filenames):
            if f.endswith(".md"):
                yield os.path.join(dirpath, f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fenk", required=True)
    ap.add_argument("--kelvo", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("paths", nargs="+", help="Markdown files or folders")
    a = ap.parse_args()
    bindir = tempfile.mkdtemp(prefix="kelvo-docs-bin-")
    tools = {"fenk": os.path.abspath(a.fenk), "kelvo": os.path.abspath(a.kelvo), "bin": bindir}
    # Commands in console blocks call the tools by name, as a user types them.
    for name in ("fenk", "kelvo"):
        os.symlink(tools[name], os.path.join(bindir, name))
    failures, count = [], 0
    try:
        for p in a.paths:
            for path in (pages(p) if os.path.isdir(p) else [p]):
                page = Page(path, tools, a.update)
                page.check()
                failures += page.failures
                count += page.count
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
    for f in failures:
        print("FAIL " + f + "\n")
    print(f"{count} examples, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
