"""Hostile surroundings: a reader that closes standard output early, input
that is not UTF-8, sources that never end, NUL bytes in import names."""
import os
import subprocess
import tempfile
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

    def test_input_refuses_invalid_utf8(self):
        self.write("in.kel", 'fn main() {\n  a, err := input("")\n  print(len(a), err)\n'
                             '  b, err2 := input("")\n  print(b, err2)\n}\n')
        p = self.run_fenk("in.kel", stdin=b"\xc0\x80\n\xc3\xa9\n")
        self.assertEqual(p.stdout, b"0 error(stdin: stream did not contain valid UTF-8)\n"
                                   b"\xc3\xa9 none\n")
        self.assertEqual(p.returncode, 0)

    def test_endless_source_is_refused(self):
        os.symlink("/dev/zero", os.path.join(self.dir, "zero.kel"))
        p = self.run_fenk("zero.kel")
        self.assertEqual(p.stderr, b"error: cannot read import zero.kel: file is larger than 64 MiB\n")
        self.assertEqual(p.returncode, 1)

    def test_nul_in_python_import_is_shown_escaped(self):
        self.write("py.kel", b'import py "json\x00junk"\n\nfn main() {\n}\n')
        p = self.run_fenk("py.kel")
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith(b'error: import py "json\\0junk": '), p.stderr)
        self.assertNotIn(b"\x00", p.stderr)


if __name__ == "__main__":
    unittest.main()
