"""Hostile surroundings: a reader that closes standard output early, input
that is not UTF-8, sources that never end, NUL bytes in import names."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

FENK = os.environ.get("FENK", "fenk")
KELVO = os.environ.get("KELVO", "kelvo")

PRINT_LOOP = """fn main() {
  for i := range 200000 {
    print(i)
  }
}
"""

PY_PRINT_LOOP = """import py "builtins"

fn main() error? {
  for i := range 200000 {
    check builtins.print(i)
  }
  print("done")
  return none
}
"""


class HostileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def run_fenk(self, name, stdin=b""):
        return subprocess.run([FENK, name], cwd=self.dir, input=stdin, capture_output=True,
                              timeout=60)

    def test_reader_closing_stdout_early_ends_the_run_quietly(self):
        table = [
            ([FENK, "loop.kel"], "loop.kel", PRINT_LOOP),
            ([KELVO, "run", "loop.kel"], "loop.kel", PRINT_LOOP),
            ([FENK, "py.kel"], "py.kel", PY_PRINT_LOOP),
        ]
        for argv, name, text in table:
            with self.subTest(argv=argv):
                self.write(name, text)
                with subprocess.Popen(argv, cwd=self.dir, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE) as p:
                    self.assertEqual(p.stdout.readline(), b"0\n")
                    p.stdout.close()
                    err = p.stderr.read()
                    self.assertEqual((p.wait(timeout=60), err), (0, b""))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs a device that is always full")
    def test_output_lost_to_a_full_device_fails_the_command(self):
        self.write("loop.kel", PRINT_LOOP)
        self.write("a_test.kel", 'fn TestA() (error?) {\n  return none\n}\n')
        table = [[FENK, "loop.kel"], [KELVO, "run", "loop.kel"], [KELVO, "test", "a_test.kel"],
                 [FENK, "--version"]]
        for argv in table:
            with self.subTest(argv=argv), open("/dev/full", "wb") as full:
                p = subprocess.run(argv, cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                   timeout=60)
                self.assertEqual((p.returncode, p.stderr),
                                 (1, b"error: write stdout: No space left on device (os error 28)\n"))

    def test_output_to_a_non_blocking_pipe_waits_for_the_reader(self):
        self.write("loop.kel", PRINT_LOOP)
        self.write("a_test.kel",
                   "".join(f"fn Test{i}() (error?) {{\n  return none\n}}\n" for i in range(5000)))
        for argv, lines in [([FENK, "loop.kel"], 200000), ([KELVO, "test", "-v", "a_test.kel"], 5001)]:
            with self.subTest(argv=argv):
                r, w = os.pipe()
                os.set_blocking(w, False)
                with subprocess.Popen(argv, cwd=self.dir, stdout=w, stderr=subprocess.PIPE) as p:
                    os.close(w)
                    time.sleep(0.5)  # the pipe fills while nobody reads
                    with os.fdopen(r, "rb") as out:
                        data = out.read()
                    self.assertEqual((p.wait(timeout=60), p.stderr.read()), (0, b""))
                self.assertEqual(data.count(b"\n"), lines)

    def test_input_from_a_non_blocking_pipe_waits_for_the_writer(self):
        self.write("echo.kel", 'fn main() {\n  for {\n    s, err := input("")\n    if err != none {\n'
                               '      print(err.msg)\n      break\n    }\n    print("got " + s)\n  }\n}\n')
        table = [([FENK, "echo.kel"], b"one\n", b"two\n", b"got one\ngot two\neof\n"),
                 ([KELVO, "repl"], b"x := 20\n", b"x + 22\n", b"42\n")]
        for argv, first, second, out in table:
            with self.subTest(argv=argv):
                r, w = os.pipe()
                os.set_blocking(r, False)
                with subprocess.Popen(argv, cwd=self.dir, stdin=r, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL) as p:
                    os.close(r)
                    time.sleep(0.3)  # nothing to read yet
                    os.write(w, first)
                    time.sleep(0.3)
                    os.write(w, second)
                    os.close(w)
                    self.assertEqual((p.stdout.read(), p.wait(timeout=60)), (out, 0))

    def test_output_before_a_fault_or_interrupt_comes_first(self):
        self.write("fault.kel", 'import py "builtins"\n\nfn main() error? {\n  print("mine")\n'
                                '  check builtins.print("python")\n  printf("partial")\n'
                                '  x := []int{}\n  print(x[1])\n  return none\n}\n')
        p = subprocess.run([FENK, "fault.kel"], cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stdout.startswith(b"mine\npython\npartialerror: "), p.stdout)
        self.write("spin.kel", 'fn main() {\n  printf("ready ")\n  print("set")\n'
                               '  n := 0\n  for {\n    n = n + 1\n  }\n}\n')
        with subprocess.Popen([FENK, "spin.kel"], cwd=self.dir, stdout=subprocess.PIPE) as p:
            self.assertEqual(p.stdout.readline(), b"ready set\n")
            p.send_signal(signal.SIGINT)
            self.assertEqual(p.wait(timeout=60), -signal.SIGINT)

    def test_deep_recursion_through_nested_statements_ends_cleanly(self):
        # Each level of nesting costs native stack; 998 calls deep, the
        # program either fits or ends with the stack-depth fault, never a
        # signal.
        def program(open_, close, levels):
            body = "".join(open_ for _ in range(levels))
            inner = "if n > 0 {\n return f(n - 1, one, cm)\n}\n"
            return ('import py "builtins"\nimport py "contextlib"\n\n'
                    "fn f(n int, one py, cm py) int {\n" + body + inner + close * levels +
                    "  return 1\n}\n\n"
                    "fn main() error? {\n  one := check builtins.bytes(1)\n"
                    "  cm := check contextlib.nullcontext()\n  print(f(998, one, cm))\n"
                    "  return none\n}\n")
        table = [
            ("range", "for _ := range one {\n", "}\n", 150),
            ("with", "with cm {\n", "}\n", 230),
            ("if", "if n >= 0 {\n", "}\n", 250),
        ]
        for name, open_, close, levels in table:
            with self.subTest(name=name):
                self.write(name + ".kel", program(open_, close, levels))
                p = self.run_fenk(name + ".kel")
                if p.returncode == 0:
                    self.assertEqual(p.stdout, b"1\n")
                else:
                    self.assertEqual(p.returncode, 1, p.stderr[-300:])
                    self.assertTrue(p.stderr.startswith(b"error: stack limit exceeded\n"),
                                    p.stderr[:300])

    def test_input_refuses_invalid_utf8(self):
        self.write("in.kel", 'fn main() {\n  a, err := input("")\n  print(len(a), err)\n'
                             '  b, err2 := input("")\n  print(b, err2)\n}\n')
        p = self.run_fenk("in.kel", stdin=b"\xc0\x80\n\xc3\xa9\n")
        self.assertEqual(p.stdout, b"0 error(stdin: stream did not contain valid UTF-8)\n"
                                   b"\xc3\xa9 none\n")
        self.assertEqual(p.returncode, 0)

    def test_endless_source_is_refused(self):
        # A device is no source file; a regular one over the bound is
        # refused before it is read (a sparse file costs no disk).
        os.symlink("/dev/zero", os.path.join(self.dir, "zero.kel"))
        with open(os.path.join(self.dir, "huge.kel"), "wb") as f:
            f.truncate((64 << 20) + 1)
        for name, why in [("zero.kel", b"is not a regular file"),
                          ("huge.kel", b"file is larger than 64 MiB")]:
            with self.subTest(name=name):
                p = self.run_fenk(name)
                self.assertEqual(p.stderr,
                                 b"error: cannot read import " + name.encode() + b": " + why + b"\n")
                self.assertEqual(p.returncode, 1)
        # The formatter reads its files under the same bound.
        p = subprocess.run([KELVO, "fmt", "huge.kel"], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stderr), (1, b"error: huge.kel: file is larger than 64 MiB\n"))
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "huge.kel")), (64 << 20) + 1)

    def test_named_pipes_are_refused_instead_of_waited_on(self):
        # Nobody writes to the pipes: a tool that opened one to read would
        # wait forever. A pipe without a name (standard input through
        # /dev/stdin) is still a source.
        os.mkdir(os.path.join(self.dir, "tests"))
        for name in ["pipe.kel", "tests/pipe_test.kel"]:
            os.mkfifo(os.path.join(self.dir, name))
        self.write("main.kel", 'import "pipe.kel"\n\nfn main() {\n}\n')
        self.write("tests/ok_test.kel", "fn TestOk() (error?) {\n  return none\n}\n")
        table = [
            (["check", "main.kel"], b"error: cannot read import "
             + os.path.join(self.dir, "pipe.kel").encode() + b": is not a regular file\n"),
            (["fmt", "--check", "."], b"error: ./pipe.kel: is not a regular file\n"
                                      b"error: ./tests/pipe_test.kel: is not a regular file\n"),
            (["fmt", "tests"], b"error: tests/pipe_test.kel: is not a regular file\n"),
        ]
        for args, stderr in table:
            with self.subTest(args=args):
                p = subprocess.run([KELVO, *args], cwd=self.dir, capture_output=True, timeout=20)
                self.assertEqual((p.returncode, p.stderr), (1, stderr))
        p = subprocess.run([KELVO, "test", "."], cwd=self.dir, capture_output=True, timeout=20)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout.decode().splitlines(), [
            "ok   ok_test.kel  TestOk",
            "FAIL pipe_test.kel",
            "     cannot read import ./tests/pipe_test.kel: is not a regular file",
            "1 passed, 1 failed",
        ])
        p = subprocess.run([FENK, "/dev/stdin"], input=b'fn main() {\n  print("piped")\n}\n',
                           capture_output=True, timeout=20)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"piped\n", b""))

    def test_nul_in_python_import_is_shown_escaped(self):
        self.write("py.kel", b'import py "json\x00junk"\n\nfn main() {\n}\n')
        p = self.run_fenk("py.kel")
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith(b'error: import py "json\\0junk": '), p.stderr)
        self.assertNotIn(b"\x00", p.stderr)


if __name__ == "__main__":
    unittest.main()
