"""`--json` on check, run and test: one object per line for each diagnostic
shape, a fault, an error returned by main and a test file, exit codes as
without the flag."""
import json
import os
import subprocess
import tempfile
import unittest

KELVO = os.environ.get("KELVO", "kelvo")

# name -> (files, entry); every program fails in a different way.
PROGRAMS = {
    "syntax": ({"main.kel": "fn main( {\n"}, "main.kel"),
    "types": ({"main.kel": 'import "lib/util.kel"\n\nfn main() {\n    print(util.F())\n}\n',
               "lib/util.kel": 'fn F() int {\n    x := "é" + 1\n    return "ñandú"\n}\n'},
              "main.kel"),
    "fault": ({"main.kel": "fn pick(xs []int) int {\n    return xs[5]\n}\n\n"
                           'fn main() {\n    print("before")\n    pick([1, 2])\n}\n'}, "main.kel"),
    "returned": ({"main.kel": 'fn main() (error?) {\n    inner := error.new("disk \\"full\\"")\n'
                              '    return error.wrap(inner, "saving")\n}\n'}, "main.kel"),
}

EXPECTED = {
    "syntax": [{"kind": "error", "file": "main.kel", "line": 1, "col": 10, "end_line": 1,
                "end_col": 11, "message": "expected parameter name"}],
    "types": [{"kind": "error", "file": os.path.join("lib", "util.kel"), "line": 2, "col": 14,
               "end_line": 2, "end_col": 15, "message": "cannot apply operator to str and int"},
              {"kind": "error", "file": os.path.join("lib", "util.kel"), "line": 3, "col": 12,
               "end_line": 3, "end_col": 19, "message": "expected int, got str"}],
    "fault": [{"kind": "fault", "message": "index out of bounds: 5 of 2",
               "trace": [{"function": "pick", "file": "main.kel", "line": 2},
                         {"function": "main", "file": "main.kel", "line": 7}]}],
    "returned": [{"kind": "returned", "message": "saving", "origin": "main.kel:3",
                  "file": "main.kel", "line": 3,
                  "causes": [{"message": 'disk "full"', "origin": "main.kel:2",
                              "file": "main.kel", "line": 2}]}],
}

TESTS = """import "test"

fn TestPass() (error?) {
    return none
}

fn TestFail() (error?) {
    print("said\\tthis")
    return test.eq(1 + 1, 3)
}

fn TestSkip() (error?) {
    return test.skip("later")
}
"""


def kelvo(*args, cwd):
    return subprocess.run([KELVO, *args], cwd=cwd, capture_output=True, timeout=120)


def objects(stream):
    return [json.loads(line) for line in stream.decode().splitlines()]


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class JsonTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_error_shape_on_check_and_run(self):
        for name, (files, entry) in PROGRAMS.items():
            root = os.path.join(self.dir, name)
            write_tree(root, files)
            compile_time = EXPECTED[name][0]["kind"] == "error"
            for command in ("check", "run"):
                with self.subTest(program=name, command=command):
                    text = kelvo(command, entry, cwd=root)
                    p = kelvo(command, "--json", entry, cwd=root)
                    self.assertEqual(p.returncode, text.returncode)
                    if command == "check" and not compile_time:
                        self.assertEqual((p.returncode, p.stderr), (0, b""))
                        continue
                    self.assertEqual(p.returncode, 1)
                    self.assertEqual(objects(p.stderr), EXPECTED[name])
                    self.assertEqual(p.stdout, text.stdout)

    def test_paths_are_shown_from_the_working_directory(self):
        files, entry = PROGRAMS["types"]
        write_tree(self.dir, files)
        inner = os.path.join(self.dir, "lib")
        p = kelvo("check", "--json", os.path.join("..", entry), cwd=inner)
        self.assertEqual([o["file"] for o in objects(p.stderr)], ["util.kel", "util.kel"])
        with tempfile.TemporaryDirectory() as elsewhere:
            outside = kelvo("check", "--json", os.path.join(self.dir, entry), cwd=elsewhere)
        want = os.path.join(os.path.realpath(self.dir), "lib", "util.kel")
        self.assertEqual([o["file"] for o in objects(outside.stderr)], [want, want])

    def test_failures_without_a_position(self):
        p = kelvo("check", "--json", "missing.kel", cwd=self.dir)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(objects(p.stderr), [
            {"kind": "error", "file": None, "line": None, "col": None, "end_line": None,
             "end_col": None, "message": "missing.kel: no such file"}])
        p = kelvo("run", "--json", cwd=self.dir)
        self.assertEqual(p.returncode, 1)
        self.assertIn("no kelvo project found", objects(p.stderr)[0]["message"])

    def test_test_outcomes_whole_file_failures_and_summary_on_stdout(self):
        write_tree(self.dir, {"a_test.kel": TESTS, "b_test.kel": "fn TestX() (error?) {\n  return nope\n}\n"})
        p = kelvo("test", "--json", "-j", "2", ".", cwd=self.dir)
        self.assertEqual((p.returncode, p.stderr), (1, b""))
        got = objects(p.stdout)
        for o in got:
            if o["kind"] == "test":
                self.assertIsInstance(o.pop("ms"), float)
        self.assertEqual(got, [
            {"kind": "test", "file": "./a_test.kel", "name": "TestPass", "status": "pass",
             "message": "", "output": ""},
            {"kind": "test", "file": "./a_test.kel", "name": "TestFail", "status": "fail",
             "message": "a_test.kel:9: expected 3, got 2", "output": "said\tthis\n"},
            {"kind": "test", "file": "./a_test.kel", "name": "TestSkip", "status": "skip",
             "message": "later", "output": ""},
            {"kind": "error", "file": "b_test.kel", "line": 2, "col": 10, "end_line": 2,
             "end_col": 14, "message": "undefined: nope"},
            {"kind": "summary", "passed": 1, "failed": 2, "skipped": 1},
        ])

    def test_project_files_and_failures_naming_no_file(self):
        write_tree(self.dir, {
            "kelvo.toml": '[project]\nname = "app"\n',
            "src/x_test.kel": 'import py "no_such_dist"\n\nfn TestX() (error?) {\n    return none\n}\n',
            "src/y_test.kel": "fn TestY() (error?) {\n    return none\n}\n",
            "empty/notes.txt": "",
        })
        p = kelvo("test", "--json", cwd=self.dir)
        got = objects(p.stdout)
        self.assertEqual([(o["kind"], o.get("file")) for o in got],
                         [("error", os.path.join("src", "x_test.kel")),
                          ("test", os.path.join("src", "y_test.kel")), ("summary", None)])
        self.assertIn("not declared in kelvo.toml", got[0]["message"])
        # At the import it names, though the text report has no position.
        self.assertEqual((got[0]["line"], got[0]["col"]), (1, 1))
        p = kelvo("test", "--json", "empty", cwd=self.dir)
        self.assertEqual((p.returncode, p.stderr), (1, b""))
        self.assertEqual(objects(p.stdout), [
            {"kind": "error", "file": None, "line": None, "col": None, "end_line": None,
             "end_col": None, "message": "no *_test.kel files found"},
            {"kind": "summary", "passed": 0, "failed": 0, "skipped": 0}])


if __name__ == "__main__":
    unittest.main()
