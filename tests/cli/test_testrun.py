"""Scenarios of `kelvo test`: finding test files, the report, whole-file
failures, parallel workers against one worker, Python called from several
workers at once, the -run filter, -v and colour."""
import json
import os
import pty
import re
import subprocess
import tempfile
import time
import unittest

KELVO = os.environ.get("KELVO", "kelvo")
SUITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "testrun")

SUITE_REPORT = b"""\
ok   first_test.kel  TestFromModule
ok   a-b_test.kel  TestLast
ok   basic_test.kel  TestPass
FAIL basic_test.kel  TestFailWithOutput
     basic_test.kel:21: expected 7, got 6
     | first line
     | second line
skip basic_test.kel  TestSkip  (needs a network)
FAIL basic_test.kel  TestFault
     index out of bounds: 5 of 2
       at pick
       at TestFault
     | before the fault
FAIL basic_test.kel  TestWrapped
     basic_test.kel:38: saving
       caused by: disk full
FAIL basic_test.kel  TestNoError
     basic_test.kel:42: expected an error, got none
FAIL broken_test.kel
     broken.kel:1:12: expected parameter name
FAIL typo_test.kel
     typo_test.kel:4:20: undefined: undefined_name
FAIL uses_mistyped_test.kel
     mistyped.kel:3:14: cannot apply operator to int and str
mistyped.kel:7:12: expected str, got int
FAIL shape_test.kel
     shape_test.kel: TestTakesArgs must have the shape fn TestTakesArgs() (error?)
3 passed, 8 failed, 1 skipped
"""


def kelvo(*args, cwd=None, env=None):
    return subprocess.run([KELVO, *args], cwd=cwd, capture_output=True, timeout=120,
                          env=dict(os.environ, **(env or {})))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class TestRunnerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_suite_report_is_the_same_for_any_worker_count(self):
        for jobs in ([], ["-j", "1"], ["-j", "4"], ["--jobs", "64"]):
            with self.subTest(jobs=jobs):
                p = kelvo("test", *jobs, SUITE)
                self.assertEqual((p.returncode, p.stderr), (1, b""))
                self.assertEqual(p.stdout.decode(), SUITE_REPORT.decode())

    def test_explicit_files_run_whatever_their_name(self):
        table = [
            (["lib/notes.kel"], 0, b"ok   notes.kel  TestNamedExplicitly\n1 passed, 0 failed\n"),
            (["helpers_test.kel"], 0, b"0 passed, 0 failed\n"),
            (["a-b_test.kel", "a/first_test.kel"], 0,
             b"ok   first_test.kel  TestFromModule\nok   a-b_test.kel  TestLast\n"
             b"2 passed, 0 failed\n"),
            (["missing_test.kel", "a-b_test.kel"], 1,
             b"ok   a-b_test.kel  TestLast\nFAIL missing_test.kel\n"
             b"     cannot read import missing_test.kel: No such file or directory (os error 2)\n"
             b"1 passed, 1 failed\n"),
        ]
        for paths, code, out in table:
            with self.subTest(paths=paths):
                p = kelvo("test", *paths, cwd=SUITE)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (code, out, b""))

    def test_test_function_shapes(self):
        table = [
            ("fn TestX(t int) (error?) {\n    return none\n}\n", False),
            ("fn TestX() error {\n    return error.new(\"x\")\n}\n", False),
            ("fn TestX() {\n}\n", False),
            ("fn TestX() (int, error?) {\n    return 1, none\n}\n", False),
            ("fn TestX() error? {\n    return none\n}\n", True),
            ("fn Testing() (error?) {\n    return none\n}\n", True),
            ("fn testX(t int) int {\n    return t\n}\n", True),
        ]
        path = os.path.join(self.dir, "s_test.kel")
        for source, runs in table:
            with self.subTest(source=source):
                write(path, "fn TestFirst() (error?) {\n    return none\n}\n\n" + source)
                p = kelvo("test", path)
                if runs:
                    self.assertEqual(p.returncode, 0, p.stdout)
                    self.assertTrue(p.stdout.startswith(b"ok   s_test.kel  TestFirst\n"))
                else:
                    name = re.search(r"fn (\w+)", source).group(1)
                    want = (f"FAIL s_test.kel\n     s_test.kel: {name} must have the shape "
                            f"fn {name}() (error?)\n0 passed, 1 failed\n")
                    self.assertEqual((p.returncode, p.stdout.decode()), (1, want))

    def test_finding_test_files(self):
        write(os.path.join(self.dir, "empty", "main.kel"), "fn main() {\n}\n")
        p = kelvo("test", "empty", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout, p.stderr),
                         (1, b"", b"no *_test.kel files found\n"))
        p = kelvo("test", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout, p.stderr),
                         (1, b"", b"error: no paths given and no kelvo project found\n"))
        # Without paths, the project's src, from anywhere inside the project.
        proj = os.path.join(self.dir, "proj")
        write(os.path.join(proj, "kelvo.toml"), '[project]\nname = "proj"\n')
        write(os.path.join(proj, "src", "deep", "b_test.kel"), "fn TestB() (error?) {\n    return none\n}\n")
        write(os.path.join(proj, "src", "a_test.kel"), "fn TestA() (error?) {\n    return none\n}\n")
        write(os.path.join(proj, "other_test.kel"), "fn TestOutside() (error?) {\n    return none\n}\n")
        for cwd in (proj, os.path.join(proj, "src", "deep")):
            with self.subTest(cwd=cwd):
                p = kelvo("test", cwd=cwd)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout, b"ok   a_test.kel  TestA\nok   b_test.kel  TestB\n"
                                           b"2 passed, 0 failed\n")

    def test_run_selects_tests_by_regex(self):
        basic = os.path.join(SUITE, "basic_test.kel")
        table = [
            (["-run", "Skip|NoError"], 1,
             ["skip basic_test.kel  TestSkip  (needs a network)", "FAIL basic_test.kel  TestNoError"]),
            (["-run=^TestPass$"], 0, ["ok   basic_test.kel  TestPass"]),
            (["--run", "Pass"], 0, ["ok   basic_test.kel  TestPass"]),
            (["-run", "Nothing"], 0, []),
        ]
        for args, code, heads in table:
            with self.subTest(args=args):
                p = kelvo("test", basic, *args)
                self.assertEqual((p.returncode, p.stderr), (code, b""))
                lines = p.stdout.decode().splitlines()
                self.assertEqual([l for l in lines if not l.startswith(" ")][:-1], heads)
        # The filter picks tests, not files: a shape error still fails its file.
        p = kelvo("test", "-run", "TestFine", os.path.join(SUITE, "shape_test.kel"))
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stdout.startswith(b"FAIL shape_test.kel\n"))
        p = kelvo("test", "-run", "(", basic)
        self.assertEqual((p.returncode, p.stdout), (2, b""))
        self.assertIn(b"bad regular expression", p.stderr)
        help_text = kelvo("test", "--help").stdout
        self.assertIn(b"ECMAScript", help_text)
        self.assertIn(b"-run", help_text)

    def test_run_filter_takes_linear_time_and_never_crashes(self):
        # Patterns a backtracking matcher takes exponential time on, or
        # recurses once per character of the name for, against long names.
        names = ["Test" + "a" * 40, "Test" + "b" * 30000]
        path = os.path.join(self.tmp.name, "long_test.kel")
        write(path, "".join(f"fn {n}() (error?) {{\n    return none\n}}\n\n" for n in names))
        table = [
            ("(a|a)*c", []),
            ("^Test(a|a)*$", [names[0]]),
            ("^Test.*$", names),
            ("(" * 100 + "b" + ")" * 100, [names[1]]),
            ("(b*)*" * 20 + "$", names),
        ]
        for pattern, selected in table:
            with self.subTest(pattern=pattern[:30]):
                start = time.monotonic()
                p = kelvo("test", "-run", pattern, path)
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                lines = p.stdout.decode().splitlines()
                self.assertEqual(lines[:-1], [f"ok   long_test.kel  {n}" for n in selected])
        # What only a backtracking engine can do is refused, as any invalid
        # pattern is.
        for pattern in ["(a)\\1", "a(?=b)", "(", "a{2,1}"]:
            with self.subTest(pattern=pattern):
                p = kelvo("test", "-run", pattern, path)
                self.assertEqual((p.returncode, p.stdout), (2, b""))
                self.assertTrue(p.stderr.startswith(b"error: -run: bad regular expression "),
                                p.stderr)

    def test_verbose_shows_durations_and_all_output(self):
        p = kelvo("test", "-v", "-run", "Pass|Skip|Output", os.path.join(SUITE, "basic_test.kel"))
        took = r"  \(\d+(\.\d)? ms\)"
        want = [
            r"ok   basic_test\.kel  TestPass" + took,
            r"     \| not shown when passing",
            r"FAIL basic_test\.kel  TestFailWithOutput" + took,
            r"     basic_test\.kel:21: expected 7, got 6",
            r"     \| first line",
            r"     \| second line",
            r"skip basic_test\.kel  TestSkip  \(needs a network\)" + took,
            r"     \| not shown when skipped",
            r"1 passed, 1 failed, 1 skipped",
        ]
        lines = p.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(want), lines)
        for line, pattern in zip(lines, want):
            self.assertRegex(line, "^" + pattern + "$")

    def run_on_terminal(self, *args, env=None):
        """Standard output on a pseudo-terminal; what was written to it."""
        main, sub = pty.openpty()
        p = subprocess.run([KELVO, *args], stdout=sub, stderr=subprocess.PIPE, timeout=120,
                           env=env)
        os.close(sub)
        out = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(main)
        return p.returncode, out

    def test_colour_only_on_a_terminal_without_no_color(self):
        shape = os.path.join(SUITE, "shape_test.kel")
        basic = os.path.join(SUITE, "basic_test.kel")
        env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        _, out = self.run_on_terminal("test", basic, shape, env=env)
        self.assertIn(b"\x1b[31mFAIL\x1b[0m basic_test.kel  TestFault", out)
        self.assertIn(b"\x1b[31mFAIL\x1b[0m shape_test.kel\r\n", out)
        self.assertIn(b"ok   basic_test.kel  TestPass\r\n", out)
        _, out = self.run_on_terminal("test", basic, env=dict(env, NO_COLOR="1"))
        self.assertNotIn(b"\x1b", out)
        self.assertIn(b"FAIL basic_test.kel  TestFault", out)
        self.assertNotIn(b"\x1b", kelvo("test", basic, env=env).stdout)


def python_tests(count, rounds):
    """A test file whose tests all call Python and print from both sides,
    then fail so that their captured output is shown, and the report it
    must give."""
    source = ['import "test"\nimport py "json"\nimport py "builtins"\nimport py "threading"\n']
    for i in range(count):
        source.append(f"""
fn TestPy{i}() (error?) {{
    total := 0
    for k := range {rounds} {{
        s := check str(json.dumps([{i}, k]))
        check builtins.print("py", s)
        v := check int(json.loads(s)[1])
        total = total + v
    }}
    print("kelvo {i}", total)
    return test.eq(total, -1)
}}
""")
    source.append("""
fn TestThreadAndCarriageReturn() (error?) {
    t := check threading.Thread(target: builtins.print, args: ["from a python thread"])
    check t.start()
    check t.join()
    cr := check str(builtins.chr(13))
    check builtins.print("carriage" + cr)
    return error.new("shown")
}
""")
    source = "".join(source)
    lines = source.splitlines()
    eq_lines = [n + 1 for n, l in enumerate(lines) if "return test.eq" in l]
    shown_line = next(n + 1 for n, l in enumerate(lines) if "shown" in l)
    total = rounds * (rounds - 1) // 2
    report = []
    for i in range(count):
        report.append(f"FAIL py_test.kel  TestPy{i}\n"
                      f"     py_test.kel:{eq_lines[i]}: expected -1, got {total}\n")
        report += [f"     | py [{i}, {k}]\n" for k in range(rounds)]
        report.append(f"     | kelvo {i} {total}\n")
    report.append(f"FAIL py_test.kel  TestThreadAndCarriageReturn\n"
                  f"     py_test.kel:{shown_line}: shown\n     | carriage\n")
    report.append(f"0 passed, {count + 1} failed\n")
    return source, "".join(report)


class PythonTestsTest(unittest.TestCase):
    def test_python_from_several_workers_at_once(self):
        # Each test's Python prints land in its own output, in order with its
        # own prints, whatever the number of workers; a thread that Python
        # code starts itself is no test's, so it prints straight through.
        source, report = python_tests(8, 150)
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "py_test.kel"), source)
            for jobs in ("1", "4"):
                with self.subTest(jobs=jobs):
                    p = kelvo("test", "-j", jobs, "py_test.kel", cwd=d)
                    self.assertEqual((p.returncode, p.stderr), (1, b""))
                    # The thread prints straight through while the last test
                    # runs, so among the outcomes already reported, and its
                    # line feed is a write of its own.
                    out = p.stdout.decode()
                    last = out.find("FAIL py_test.kel  TestThreadAndCarriageReturn")
                    self.assertIn("from a python thread", out[:last])
                    out = out.replace("from a python thread", "", 1)
                    out = out[1:] if out.startswith("\n") else out.replace("\n\n", "\n", 1)
                    self.assertEqual(out, report)

    def test_python_objects_of_workers_are_released(self):
        # Each test leaves an open Python file behind, dropped with its
        # interpreter on a worker that does not hold the Python lock; the
        # files are flushed and closed before the report, without a hang.
        with tempfile.TemporaryDirectory() as d:
            tests = "".join(f"""
fn TestLeave{i}() (error?) {{
    f := check builtins.open("{d}/out{i}.txt", "w")
    check f.write("written by {i}")
    return none
}}
""" for i in range(6))
            write(os.path.join(d, "leak_test.kel"), 'import py "builtins"\n' + tests)
            for jobs in ("1", "3"):
                with self.subTest(jobs=jobs):
                    p = kelvo("test", "-j", jobs, "leak_test.kel", cwd=d)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    self.assertTrue(p.stdout.endswith(b"6 passed, 0 failed\n"))
                    for i in range(6):
                        with open(os.path.join(d, f"out{i}.txt")) as f:
                            self.assertEqual(f.read(), f"written by {i}")

    def test_bytes_written_to_the_python_buffer_are_the_tests_output(self):
        # Also in the JSON report, which raw bytes on standard output would break.
        source = ('import py "sys"\nimport py "builtins"\n\nfn TestBytes() (error?) {\n'
                  '    check sys.stdout.buffer.write(check builtins.bytes([104, 105, 255, 10]))\n'
                  '    check sys.stdout.buffer.flush()\n    return error.new("shown")\n}\n')
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "bytes_test.kel"), source)
            p = kelvo("test", "bytes_test.kel", cwd=d)
            self.assertEqual(p.stdout.decode(), "FAIL bytes_test.kel  TestBytes\n"
                             "     bytes_test.kel:7: shown\n     | hi\ufffd\n0 passed, 1 failed\n")
            p = kelvo("test", "--json", "bytes_test.kel", cwd=d)
            self.assertEqual([json.loads(line)["kind"] for line in p.stdout.decode().splitlines()],
                             ["test", "summary"])


    def test_a_test_cannot_end_the_run_through_python(self):
        # os._exit would end the process before any report, with the exit
        # status the test chose: instead that test fails and the run goes on.
        # The earlier failure is on standard output before the exit is tried.
        source = ('import py "os"\nimport py "sys"\n\n'
                  'fn TestFails() (error?) {\n    return error.new("first")\n}\n\n'
                  'fn TestExits() (error?) {\n    check sys.stdout.write("leaving")\n'
                  '    _, _ := os._exit(0)\n    return none\n}\n\n'
                  'fn TestAfter() (error?) {\n    return none\n}\n')
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "exit_test.kel"), source)
            for jobs in ("1", "3"):
                with self.subTest(jobs=jobs):
                    p = kelvo("test", "-j", jobs, "exit_test.kel", cwd=d)
                    self.assertEqual((p.returncode, p.stderr), (1, b""))
                    self.assertEqual(p.stdout.decode(), "FAIL exit_test.kel  TestFails\n"
                                     "     exit_test.kel:5: first\n"
                                     "FAIL exit_test.kel  TestExits\n"
                                     "     os._exit(0) called inside a test\n"
                                     "     | leaving\n"
                                     "ok   exit_test.kel  TestAfter\n"
                                     "1 passed, 2 failed\n")

    def test_endless_output_fails_its_test(self):
        # Printing without end, from the language or from Python, stops at
        # the capture's bound; the test fails with its name in every report.
        source = ('import py "builtins"\n\n'
                  'fn TestFlood() (error?) {\n    s := "x"\n    for _ := range 20 {\n'
                  '        s = s + s\n    }\n    for {\n        print(s)\n    }\n}\n\n'
                  'fn TestPyFlood() (error?) {\n'
                  '    check builtins.exec("while True: print(\'y\' * 100000)", check builtins.dict())\n'
                  '    return none\n}\n\n'
                  'fn TestAfter() (error?) {\n    return none\n}\n')
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "flood_test.kel"), source)
            p = kelvo("test", "flood_test.kel", cwd=d)
            self.assertEqual((p.returncode, p.stderr), (1, b""))
            heads = [l for l in p.stdout.decode().splitlines() if not l.startswith("     |")]
            self.assertEqual(heads, [
                "FAIL flood_test.kel  TestFlood",
                "     output too large: over 16777216 bytes",
                "       at TestFlood",
                "FAIL flood_test.kel  TestPyFlood",
                "     output too large: over 16777216 bytes",
                "ok   flood_test.kel  TestAfter",
                "1 passed, 2 failed",
            ])
            self.assertLess(len(p.stdout), 3 * (16 << 20))
            p = kelvo("test", "--json", "-run", "Flood", "flood_test.kel", cwd=d)
            tests = [json.loads(l) for l in p.stdout.decode().splitlines()][:-1]
            self.assertEqual([(t["name"], t["status"]) for t in tests],
                             [("TestFlood", "fail"), ("TestPyFlood", "fail")])


if __name__ == "__main__":
    unittest.main()
