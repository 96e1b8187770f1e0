"""Scenarios of programs that use Python: when the embedded interpreter
starts, and what happens to Python objects when a run ends."""
import os
import subprocess
import tempfile
import unittest

FENK = os.environ.get("FENK", "fenk")


class PythonRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_program(self, text, **env):
        path = os.path.join(self.dir, "main.kel")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return subprocess.run([FENK, path], cwd=self.dir, capture_output=True, timeout=60,
                              env=dict(os.environ, **env))

    def test_python_starts_only_for_python_imports(self):
        # With a home that holds no Python, starting the interpreter is fatal,
        # so only the program that imports Python may fail.
        broken = os.path.join(self.dir, "no-python-here")
        plain = self.run_program('import "math"\n\nfn main() {\n  print(math.sqrt(4.0))\n}\n',
                                 PYTHONHOME=broken)
        self.assertEqual((plain.returncode, plain.stdout, plain.stderr), (0, b"2\n", b""))
        with_py = self.run_program('import py "json"\n\nfn main() {\n}\n', PYTHONHOME=broken)
        self.assertNotEqual(with_py.returncode, 0)
        # A program the checker rejects never starts Python.
        ill_typed = self.run_program('import py "json"\n\nfn main() {\n  print(1 + "a")\n}\n',
                                     PYTHONHOME=broken)
        self.assertEqual((ill_typed.returncode, ill_typed.stdout, ill_typed.stderr),
                         (1, b"", b"error: main.kel:4:11: cannot apply operator to int and str\n"))

    def test_objects_are_released_when_the_run_ends(self):
        # The file is never closed by the program: only dropping the last
        # reference at the end of the run flushes and closes it.
        out = os.path.join(self.dir, "out.txt")
        p = self.run_program(
            'import py "io"\n\nfn main() error? {\n'
            f'  f := check io.open({out!r}, "w")\n'
            '  check f.write("kept")\n  return none\n}\n'.replace("'", '"'))
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        with open(out, encoding="utf-8") as f:
            self.assertEqual(f.read(), "kept")

    def test_python_prints_to_a_reader_that_went_away(self):
        # Once the reader has closed the pipe, Python's prints go nowhere, as
        # the program's own do, instead of failing with a broken pipe.
        path = os.path.join(self.dir, "main.kel")
        with open(path, "w", encoding="utf-8") as f:
            f.write('import py "builtins"\n\nfn main() error? {\n'
                    '  for i := range 200000 {\n    check builtins.print("line", i)\n  }\n'
                    '  print("native")\n  return none\n}\n')
        p = subprocess.Popen([FENK, path], cwd=self.dir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual(p.stdout.readline(), b"line 0\n")
        p.stdout.close()
        stderr = p.stderr.read()
        self.assertEqual((p.wait(timeout=60), stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
