"""Scenarios of programs that use Python: when the embedded interpreter
starts, and what happens to Python objects when a run ends."""
import os
import subprocess
import sys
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

    def test_child_processes_get_the_users_environment(self):
        # The embedded interpreter's home is no business of the processes a
        # program starts: another Python (here the one running this test)
        # starts cleanly, sys.executable is a Python of the embedded version
        # from the same installation, and a PYTHONHOME the user set is passed
        # on as it stands.
        source = (
            'import py "os"\nimport py "subprocess"\nimport py "sys"\n\n'
            'fn child(argv []str) (str, error?) {\n'
            '  done := check subprocess.run(argv, capture_output: true, text: true)\n'
            '  out := check str(done.stdout)\n'
            '  return out.trim() + " exit " + check str(done.returncode), none\n'
            '}\n\n'
            'fn main() error? {\n'
            '  exe := check str(sys.executable)\n'
            '  major := check str(sys.version_info.major)\n'
            '  minor := check str(sys.version_info.minor)\n'
            '  print(check str(os.environ.get("PYTHONHOME", "unset")))\n'
            '  print(check child([exe, "-c", "import sys; print(sys.prefix)"]))\n'
            '  print(check str(sys.base_prefix))\n'
            '  print(major + " " + minor)\n'
            '  print(check child([exe, "-c", "import sys; print(*sys.version_info[:2])"]))\n'
            f'  print(check child([{sys.executable!r}, "-c", "print(1)"]))\n'
            '  return none\n}\n').replace("'", '"')
        env = {k: v for k, v in os.environ.items() if k != "PYTHONHOME"}
        for user_home in (None, "own"):
            with self.subTest(user_home=user_home):
                path = os.path.join(self.dir, "main.kel")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(source)
                run_env = dict(env)
                if user_home:
                    run_env["PYTHONHOME"] = home
                p = subprocess.run([FENK, path], cwd=self.dir, capture_output=True, timeout=60,
                                   env=run_env)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                lines = p.stdout.decode().splitlines()
                home = lines[2]
                self.assertEqual(lines[0], run_env.get("PYTHONHOME", "unset"))
                self.assertEqual(lines[1], home + " exit 0")
                self.assertEqual(lines[4], lines[3] + " exit 0")
                # A Python of another version gets the user's PYTHONHOME as
                # it would from a shell; without one it starts cleanly.
                if not user_home:
                    self.assertEqual(lines[5], "1 exit 0")


if __name__ == "__main__":
    unittest.main()
