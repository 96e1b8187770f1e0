"""Command-line scenarios for kelvo: exit codes, help, entry resolution, the
words passed to a program, `new`, and the code samples of the agent primer."""
import os
import re
import subprocess
import tempfile
import unittest

KELVO = os.environ.get("KELVO", "kelvo")
FENK = os.environ.get("FENK", "fenk")
SOURCE = os.environ.get("KELVO_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
PRIMER = os.path.join(SOURCE, "src", "project", "primer", "AGENTS.md")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
NO_PROJECT = (b"error: no file given and no kelvo project found "
              b"(no kelvo.toml in this or any parent directory)\n")


def kelvo(*args, cwd=None):
    return subprocess.run([KELVO, *args], cwd=cwd, capture_output=True, timeout=60)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def primer_samples():
    return re.findall(r"^```kelvo\n(.*?)^```$", read(PRIMER).decode(), re.M | re.S)


def tree(root):
    """Every file under root with its bytes, and every directory."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root) + "/"] = None
        for f in filenames:
            out[os.path.relpath(os.path.join(dirpath, f), root)] = read(os.path.join(dirpath, f))
    return out


class KelvoTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.cwd = os.getcwd()

    def tearDown(self):
        self.tmp.cleanup()

    def test_exit_codes(self):
        write(os.path.join(self.dir, "ok.kel"), "fn main() {\n}\n")
        write(os.path.join(self.dir, "bad.kel"), "fn main() {\n  x := 1 | 2\n}\n")
        write(os.path.join(self.dir, "typed.kel"), "fn main() {\n  print(1 + \"a\")\n}\n")
        usage = [[], ["bogus"], ["--bogus"], ["run", "-x"], ["check", "a.kel", "b.kel"],
                 ["new"], ["new", "a", "--hook"], ["py"], ["py", "add"], ["py", "remove", "x"],
                 ["test", "-j", "x"], ["test", "-j", "-1"], ["test", "--jobs"], ["repl", "x"]]
        table = [(argv, 2) for argv in usage] + [
            (["--help"], 0), (["-h"], 0), (["--version"], 0), (["run", "--help"], 0),
            (["py", "add", "--help"], 0),
            (["check", "ok.kel"], 0), (["run", "ok.kel"], 0), (["run", "ok.kel", "-x", "--y"], 0),
            (["check", "bad.kel"], 1), (["run", "bad.kel"], 1),
            (["check", "typed.kel"], 1), (["run", "typed.kel"], 1), (["run", "missing.kel", "-h"], 1),
            (["check"], 1), (["run"], 1), (["run", ""], 1),
            (["test"], 1), (["test", "-j", "4"], 1), (["fmt", "--check", "a"], 1),
            (["py", "add", "numpy", "--module", "np"], 1),
        ]
        for argv, code in table:
            with self.subTest(argv=argv):
                p = kelvo(*argv, cwd=self.dir)
                self.assertEqual(p.returncode, code, p.stderr)
                if code == 0:
                    self.assertEqual(p.stderr, b"")
                    if argv[0] == "check":
                        self.assertEqual(p.stdout, b"")
                else:
                    self.assertEqual(p.stdout, b"")
                    self.assertNotEqual(p.stderr, b"")
                if code == 1:
                    self.assertTrue(p.stderr.startswith(b"error: "), p.stderr)

    def test_version_and_help(self):
        self.assertEqual(kelvo("--version").stdout, b"kelvo 0.1.12\n")
        self.assertIn(b"chekc", kelvo("chekc").stderr)  # a typo is named, not "missing"
        top = kelvo("--help").stdout.decode()
        self.assertIn("the kelvo language", top)
        texts = {
            (): ["Typecheck and run a program (defaults to the project's src/main.kel)",
                 "Typecheck only (defaults to the project's src/main.kel)",
                 "Run Test functions in *_test.kel files (defaults to the project)",
                 "Rewrite source in the one true style (defaults to the project's src/)",
                 "Scaffold a new project", "Interactive session", "Python dependency management"],
            ("run",): ["[FILE] [ARGS...]"],
            ("test",): ["-j,--jobs", "Parallel test workers (default: one per core; 1 serializes)"],
            ("fmt",): ["--check", "List unformatted files and exit nonzero instead of rewriting"],
            ("new",): ["NAME", "--claude-hook",
                       "Also install a Claude Code hook that typechecks after every edit"],
            ("py",): ["Declare a Python dependency and sync the environment"],
            ("py", "add"): ["PACKAGE", "--module", "Import name this package satisfies when the "
                            "two differ (mlflow-skinny provides mlflow)"],
        }
        for sub, wanted in texts.items():
            out = kelvo(*sub, "--help").stdout.decode()
            for text in wanted:
                with self.subTest(sub=sub, text=text):
                    self.assertIn(text, out)

    def test_help_command_and_unknown_commands(self):
        for words in ([], ["run"], ["test"], ["py"], ["py", "add"]):
            with self.subTest(help=words):
                p = kelvo("help", *words)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout, kelvo(*words, "--help").stdout)
        self.assertIn(b"Show the help of kelvo, or of a command", kelvo("help").stdout)
        top = ["run", "check", "test", "fmt", "new", "repl", "lsp", "py", "help"]
        table = [(["frob"], "frob", "fmt", top), (["chekc", "a.kel"], "chekc", "check", top),
                 (["help", "tset"], "tset", "test", top), (["-h", "rn"], "rn", "run", top),
                 (["py", "ad", "x"], "py ad", "py add", ["py add"])]
        for argv, word, closest, commands in table:
            with self.subTest(argv=argv):
                p = kelvo(*argv, cwd=self.dir)
                self.assertEqual((p.returncode, p.stdout), (2, b""))
                lines = p.stderr.decode().splitlines()
                self.assertEqual(lines[:2], [f"error: unknown command {word} (did you mean {closest}?)",
                                             "the commands are:"])
                listed = [line[2:].split("  ")[0] for line in lines[2:]]
                self.assertEqual([c for c in listed if c in commands], commands)
        # The test filter's errors name it as it was written.
        for spelling in ("-run", "--run"):
            with self.subTest(spelling=spelling):
                p = kelvo("test", spelling, "[", cwd=self.dir)
                self.assertEqual((p.returncode, p.stdout), (2, b""))
                self.assertTrue(p.stderr.startswith(f"error: {spelling}: bad regular expression [: "
                                                    .encode()), p.stderr)

    def test_entry_resolution(self):
        proj = os.path.join(self.dir, "proj")
        deep = os.path.join(proj, "src", "deep")
        write(os.path.join(proj, "kelvo.toml"), "[project]\n")
        write(os.path.join(deep, "keep"), "")
        for cmd in ["run", "check"]:
            with self.subTest(cmd=cmd):
                missing = os.path.join(os.path.realpath(proj), "src", "main.kel")
                p = kelvo(cmd, cwd=deep)
                self.assertEqual(p.stderr, ("error: no file given and project entrypoint %s is "
                                            "missing\n" % missing).encode())
                self.assertEqual(p.returncode, 1)
                p = kelvo(cmd, cwd=self.dir)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (1, b"", NO_PROJECT))
        # A lexical error shows which file the project's entry resolved to.
        write(os.path.join(proj, "src", "main.kel"), "fn main() {\n  é\n}\n")
        for cmd in ["run", "check"]:
            p = kelvo(cmd, cwd=deep)
            self.assertEqual(p.stderr, "error: main.kel:2:3: unexpected character 'é'\n".encode())
        write(os.path.join(proj, "src", "main.kel"), "fn main() {\n}\n")
        for cmd in ["run", "check"]:
            p = kelvo(cmd, cwd=deep)
            self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_words_after_file_reach_the_program(self):
        write(os.path.join(self.dir, "app.kel"), "fn main() {\n    print(args())\n}\n")
        words = ["-x", "--y", "-h", "--", "--version", "z"]
        p = kelvo("run", "app.kel", *words, cwd=self.dir)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout, ("[%s]\n" % ", ".join(words)).encode())
        p = kelvo("run", "--", "app.kel", "-x", cwd=self.dir)
        self.assertEqual(p.stdout, b"[-x]\n")

    def test_new(self):
        python = re.search(rb"\(python (.*)\)", subprocess.run(
            [FENK, "--version"], capture_output=True).stdout).group(1)
        manifest = b'[project]\nname = "app"\npython = "%s"\nkelvo = "0.1.12"\n' % python
        base = {
            "src/": None,
            "kelvo.toml": manifest,
            "src/main.kel": b'fn main() {\n    print("hello, kelvo")\n}\n',
            ".gitignore": b".kelvo/\n",
            "AGENTS.md": read(PRIMER),
            "CLAUDE.md": b"@AGENTS.md\n",
        }
        hook = {
            ".claude/": None,
            ".claude/hooks/": None,
            ".claude/settings.json": read(os.path.join(FIXTURES, "settings.json")),
            ".claude/hooks/kelvo-check.kel": read(os.path.join(FIXTURES, "kelvo-check.kel")),
        }
        created = b"created app/ (kelvo.toml, src/main.kel, AGENTS.md%s)\n"
        tip = b"tip: --claude-hook adds a Claude Code hook that typechecks after every edit\n"
        for flags, files, out in [([], base, created % b"" + tip),
                                   (["--claude-hook"], {**base, **hook}, created % b", .claude/")]:
            with self.subTest(flags=flags), tempfile.TemporaryDirectory() as d:
                p = kelvo("new", "app", *flags, cwd=d)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, out, b""))
                self.assertEqual(tree(os.path.join(d, "app")), files)
                p = kelvo("new", "app", *flags, cwd=d)
                self.assertEqual((p.returncode, p.stdout, p.stderr),
                                 (1, b"", b"error: app already exists\n"))
                self.assertEqual(tree(os.path.join(d, "app")), files)

    def test_new_quotes_the_name_in_the_manifest(self):
        name = 'we"ird\\name'
        self.assertEqual(kelvo("new", name, cwd=self.dir).returncode, 0)
        self.assertIn(b'name = "we\\"ird\\\\name"\n', read(os.path.join(self.dir, name, "kelvo.toml")))

    def test_new_failures_keep_what_was_written(self):
        write(os.path.join(self.dir, "file"), "")
        p = kelvo("new", "file/app", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout), (1, b""))
        self.assertRegex(p.stderr.decode(), r"^error: .* \(os error \d+\)\n$")
        p = kelvo("new", "", cwd=self.dir)
        self.assertEqual((p.returncode, p.stderr),
                         (1, b"error: No such file or directory (os error 2)\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["file"])
        # A name that leaves room for every path but the hook program's, which
        # is one byte over the system's limit: what came before it stays.
        length = os.pathconf(self.dir, "PC_PATH_MAX") - len("/.claude/hooks/kelvo-check.kel")
        parts = []
        while len("/".join(parts)) < length:
            parts.append("d" * min(200, length - len("/".join(parts)) - 1))
        self.assertEqual(len("/".join(parts)), length)
        p = kelvo("new", "/".join(parts), "--claude-hook", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout), (1, b""))
        self.assertRegex(p.stderr.decode(), r"^error: .* \(os error \d+\)\n$")
        os.chdir(self.dir)  # the deep path is only reachable step by step
        try:
            for part in parts:
                os.chdir(part)
            self.assertEqual(sorted(os.listdir(".")), [".claude", ".gitignore", "AGENTS.md",
                                                       "CLAUDE.md", "kelvo.toml", "src"])
            self.assertEqual(sorted(os.listdir(".claude")), ["hooks", "settings.json"])
            self.assertEqual(os.listdir(".claude/hooks"), [])
        finally:
            os.chdir(self.cwd)

    def test_primer_samples_check(self):
        # Every sample is a whole program; so is the hook that `new` writes.
        samples = primer_samples() + [read(os.path.join(FIXTURES, "kelvo-check.kel")).decode()]
        self.assertGreaterEqual(len(samples), 5)
        for i, text in enumerate(samples):
            with self.subTest(sample=i, first_line=text.splitlines()[0]):
                self.assertIn("fn main()", text)
                path = os.path.join(self.dir, "sample%d.kel" % i)
                write(path, text)
                p = kelvo("check", path, cwd=self.dir)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_examples_check(self):
        folder = os.path.join(SOURCE, "examples")
        examples = sorted(f for f in os.listdir(folder) if f.endswith(".kel"))
        self.assertTrue(examples)
        for name in examples:
            with self.subTest(example=name):
                p = kelvo("check", os.path.join(folder, name), cwd=self.dir)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_primer_samples_run(self):
        for i, text in enumerate(primer_samples()):
            with self.subTest(sample=i, first_line=text.splitlines()[0]):
                path = os.path.join(self.dir, "run%d.kel" % i)
                write(path, text)
                p = subprocess.run([FENK, path], cwd=self.dir, capture_output=True, timeout=60)
                self.assertEqual((p.returncode, p.stderr), (0, b""))

    def test_hook_feeds_back_failed_checks(self):
        hook = os.path.join(FIXTURES, "kelvo-check.kel")
        bad = os.path.join(self.dir, "bad.kel")
        write(bad, "fn main() {\n    x := 1 & 2\n}\n")
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(KELVO)) + os.pathsep + os.environ["PATH"])
        table = [
            ('{"tool_input": {"file_path": "notes.txt"}}', 0, b""),
            ('{"tool_name": "Bash"}', 0, b""),
            ('{"tool_input": {"file_path": "%s"}}' % bad, 2, b"error: bad.kel:2:12: expected &&\n"),
        ]
        for stdin, code, err in table:
            with self.subTest(stdin=stdin):
                p = subprocess.run([FENK, hook], input=stdin.encode(), cwd=self.dir, env=env,
                                   capture_output=True, timeout=120)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (code, b"", err))


if __name__ == "__main__":
    unittest.main()
