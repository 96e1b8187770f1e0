"""Projects with Python dependencies, driven through kelvo against the
stand-in uv of tests/support (a folder of wheels built here, no network):
the lock, the private environment, the checks before a run, `py add`."""
import os
import pty
import select
import subprocess
import sys
import tempfile
import unittest

KELVO = os.environ.get("KELVO", "kelvo")
SOURCE = os.environ.get("KELVO_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
SUPPORT = os.path.join(SOURCE, "tests", "support")
PYTHON = os.environ.get("STANDIN_UV_PYTHON", "python3.10")
sys.path.insert(0, SUPPORT)
import wheels  # noqa: E402

IMPORT_TINY = ('import py "tinymod"\n\nfn main() (error?) {\n'
               '    print(check str(tinymod.VALUE))\n    return none\n}\n')


def manifest(deps="", python=None, kelvo='kelvo = "0.1.12"\n'):
    pin = f'python = "{python}"\n' if python else ""
    return f'[project]\nname = "app"\n{pin}{kelvo}\n{deps}'


class ProjectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.TemporaryDirectory()
        cls.wheels = os.path.join(cls.shared.name, "wheels")
        os.mkdir(cls.wheels)
        # The distribution tiny-dist provides the module tinymod.
        wheels.build_wheel(cls.wheels, "tiny-dist", "1.0", "tinymod")
        wheels.build_wheel(cls.wheels, "tiny-dist", "1.2", "tinymod")
        wheels.build_wheel(cls.wheels, "Plain_Pkg", "0.3", "plain_pkg")

    @classmethod
    def tearDownClass(cls):
        cls.shared.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "app")
        self.log = os.path.join(self.tmp.name, "uv.log")
        os.makedirs(os.path.join(self.root, "src"))
        self.env = dict(os.environ, PATH=SUPPORT + os.pathsep + os.environ["PATH"],
                        STANDIN_UV_PYTHON=PYTHON, STANDIN_UV_WHEELS=self.wheels,
                        STANDIN_UV_LOG=self.log)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.root, rel), encoding="utf-8") as f:
            return f.read()

    def project(self, manifest_text, program=IMPORT_TINY):
        self.write("kelvo.toml", manifest_text)
        self.write("src/main.kel", program)

    def kelvo(self, *args, env=None):
        return subprocess.run([KELVO, *args], cwd=self.root, capture_output=True, timeout=300,
                              env=env or self.env, text=True)

    def uv_calls(self):
        """The subcommands the stand-in ran since the last look."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            calls = [" ".join(line.split()[:2]) for line in f]
        os.remove(self.log)
        return calls

    def assert_runs(self, out, uv_calls):
        r = self.kelvo("run")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, ""))
        self.assertEqual(self.uv_calls(), uv_calls)

    def test_lock_and_environment_follow_the_manifest(self):
        self.project(manifest('[py-deps]\ntiny-dist = { module = "tinymod" }\n'))
        self.assert_runs("tiny-dist 1.2\n", ["pip compile", "venv .kelvo/venv", "pip sync"])
        lock = self.read("kelvo.lock")
        self.assertTrue(lock.startswith("# kelvo-manifest: "), lock)
        self.assertIn("tiny-dist==1.2", lock)
        # Up to date: nothing to do.
        self.assert_runs("tiny-dist 1.2\n", [])
        # A module name is not a requirement: the lock stays.
        self.write("kelvo.toml", manifest('[py-deps]\ntiny-dist = { module = "TinyMod" }\n'))
        self.assert_runs("tiny-dist 1.2\n", [])
        self.assertEqual(self.read("kelvo.lock"), lock)
        # Without the marker the environment is rebuilt from the same lock.
        os.remove(os.path.join(self.root, ".kelvo", "synced"))
        self.assert_runs("tiny-dist 1.2\n", ["venv .kelvo/venv", "pip sync"])
        # A lock edited by hand is recomputed; the same result needs no rebuild.
        self.write("kelvo.lock", "# edited\n" + lock.split("\n", 1)[1])
        self.assert_runs("tiny-dist 1.2\n", ["pip compile"])
        self.assertEqual(self.read("kelvo.lock"), lock)
        # A new requirement changes the lock and so the environment.
        self.write("kelvo.toml", manifest('[py-deps.tiny-dist]\nmodule = "tinymod"\nversion = "<1.1"\n'))
        self.assert_runs("tiny-dist 1.0\n", ["pip compile", "venv .kelvo/venv", "pip sync"])
        # A sync that fails half-way leaves no marker behind, so going back
        # to the lock the old environment was built from still rebuilds it.
        good = self.read("kelvo.lock")
        self.write("kelvo.lock", good.replace("tiny-dist==1.0", "tiny-dist==9.9"))
        r = self.kelvo("run")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("error: uv pip failed:\n"), r.stderr)
        self.uv_calls()
        self.write("kelvo.lock", good)
        self.assert_runs("tiny-dist 1.0\n", ["venv .kelvo/venv", "pip sync"])

    def test_imports_must_be_declared_unless_standard(self):
        self.project(manifest(), 'import py "os.path"\nimport py "Plain_Pkg.sub"\n\nfn main() {\n}\n')
        r = self.kelvo("run")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, 'error: import py "Plain_Pkg.sub": not declared in kelvo.toml; '
                                   'run: kelvo py add Plain_Pkg\n')
        self.write("src/main.kel", 'import py "os.path"\n\nfn main() (error?) {\n'
                                   '    print(check str(os.path.join("a", "b")))\n    return none\n}\n')
        self.assert_runs("a/b\n", [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "kelvo.lock")))

    def test_python_pin_checked_before_anything_is_installed(self):
        self.project(manifest('[py-deps]\ntiny-dist = { module = "tinymod" }\n', python="2.7"))
        for command in ("run", "check"):
            r = self.kelvo(command)
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, r'^error: project pins python 2\.7 but this kelvo embeds '
                                       r'(3\.\d+); set python = "\1" in kelvo\.toml and rerun '
                                       r'kelvo py add\n$')
        self.assertEqual(self.uv_calls(), [])
        self.assertFalse(os.path.exists(os.path.join(self.root, ".kelvo")))

    def test_tool_pin_warns_and_runs(self):
        self.project(manifest(kelvo='kelvo = "0.0.9"\n'),
                     'import py "json"\n\nfn main() {\n    print("ran")\n}\n')
        r = self.kelvo("run")
        self.assertEqual((r.returncode, r.stdout), (0, "ran\n"))
        self.assertEqual(r.stderr, "warning: project was built against kelvo 0.0.9; this is 0.1.12 "
                                   "(update the kelvo pin in kelvo.toml after verifying)\n")

    def test_missing_uv(self):
        self.project(manifest('[py-deps]\ntiny-dist = { module = "tinymod" }\n'))
        empty = os.path.join(self.tmp.name, "empty")
        os.mkdir(empty)
        r = self.kelvo("run", env=dict(self.env, PATH=empty))
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "error: uv: No such file or directory (os error 2) "
                                   "(is uv installed?)\n")

    def test_py_add_keeps_what_the_user_wrote(self):
        before = ('# the app\n[project]\nname = "app"   # shown in logs\nkelvo = "0.1.12"\n\n'
                  '[tool.lint]\nstrict = true\n\n# images later\n[py-deps]\n')
        self.project(before)
        r = self.kelvo("py", "add", "tiny-dist", "--module", "tinymod")
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, "added tiny-dist; lock and env updated\n", ""))
        self.assertEqual(self.read("kelvo.toml"),
                         before + 'tiny-dist = { module = "tinymod", version = "*" }\n')
        self.assertEqual(self.uv_calls(), ["pip compile", "venv .kelvo/venv", "pip sync"])
        self.assert_runs("tiny-dist 1.2\n", [])
        # A version requirement the user wrote survives a repeated add.
        self.write("kelvo.toml", before + 'tiny-dist = "<1.1"  # old api\n')
        r = self.kelvo("py", "add", "tiny-dist", "--module", "tinymod")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("kelvo.toml"),
                         before + 'tiny-dist = { module = "tinymod", version = "<1.1" }  # old api\n')
        self.assertEqual(self.uv_calls(), ["pip compile", "venv .kelvo/venv", "pip sync"])
        self.assert_runs("tiny-dist 1.0\n", [])

    def test_progress_shows_at_a_terminal_only(self):
        self.project(manifest('[py-deps]\ntiny-dist = { module = "tinymod" }\n'))
        master, slave = pty.openpty()
        p = subprocess.Popen([KELVO, "run"], cwd=self.root, env=self.env,
                             stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        screen = b""
        while True:
            ready, _, _ = select.select([master], [], [], 300)
            self.assertTrue(ready, screen)
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last writer is gone
                break
            if not chunk:
                break
            screen += chunk
        os.close(master)
        with p.stdout:
            self.assertEqual((p.wait(timeout=300), p.stdout.read()), (0, b"tiny-dist 1.2\n"))
        steps = [b"resolving: tiny-dist", b"creating the environment .kelvo/venv for python",
                 b"installing: tiny-dist==1.2"]
        at = [screen.find(b"\r\x1b[K" + step) for step in steps]
        self.assertTrue(all(a >= 0 for a in at) and at == sorted(at), screen)
        self.assertTrue(screen.endswith(b"\r\x1b[K"), screen)  # the line is cleared at the end
        # Without a terminal nothing is shown: the rebuild is silent.
        os.remove(os.path.join(self.root, ".kelvo", "synced"))
        self.assert_runs("tiny-dist 1.2\n", ["pip compile", "venv .kelvo/venv", "pip sync",
                                             "venv .kelvo/venv", "pip sync"])

    def test_py_add_of_a_name_that_cannot_be_installed_changes_nothing(self):
        before = manifest('[py-deps]\ntiny-dist = { module = "tinymod" }  # kept\n')
        self.project(before)
        self.assert_runs("tiny-dist 1.2\n", ["pip compile", "venv .kelvo/venv", "pip sync"])
        lock = self.read("kelvo.lock")
        # Resolves by its file name, but is no wheel pip can install.
        with open(os.path.join(self.wheels, "broken_dist-1.0-py3-none-any.whl"), "wb") as f:
            f.write(b"not a zip")
        self.addCleanup(os.remove, os.path.join(self.wheels, "broken_dist-1.0-py3-none-any.whl"))
        table = [
            ("tiny-dsit", "error: uv pip failed:\n", ["pip compile"]),
            ("", 'error: py-deps "": not a distribution name', []),
            ("tiny-dist>=1.0", 'error: py-deps "tiny-dist>=1.0": not a distribution name', []),
            ("plain-pkg\n--index-url=http://elsewhere", 'error: py-deps "plain-pkg\\n--index', []),
            ("broken-dist", "error: uv pip failed:\n", ["pip compile", "venv .kelvo/venv", "pip sync"]),
        ]
        for name, error, uv_calls in table:
            with self.subTest(name=name):
                r = self.kelvo("py", "add", name)
                self.assertEqual((r.returncode, r.stdout), (1, ""))
                self.assertTrue(r.stderr.startswith(error), r.stderr)
                self.assertEqual((self.read("kelvo.toml"), self.read("kelvo.lock")), (before, lock))
                self.assertEqual(self.uv_calls(), uv_calls)
        # The failed install took the old environment down; it is built again.
        self.assert_runs("tiny-dist 1.2\n", ["venv .kelvo/venv", "pip sync"])

    def test_a_version_without_operator_is_refused_before_uv_runs(self):
        # Written after the name, "1.0" would ask for the distribution tiny-dist1.0.
        self.project(manifest('[py-deps]\ntiny-dist = { module = "tinymod", version = "1.0" }\n'))
        r = self.kelvo("run")
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", 'error: py-deps tiny-dist: version "1.0" has no operator; '
                                 'write "==1.0" for exactly that version\n'))
        self.assertEqual(self.uv_calls(), [])

    def test_py_add_needs_a_project(self):
        r = self.kelvo("py", "add", "tiny-dist")
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", "error: no kelvo.toml found; run: kelvo new <name>\n"))

    def test_py_add_rewrites_what_it_cannot_edit(self):
        self.project('py-deps.tiny-dist = "*"  # dotted\n[project]\nname = "app"\n')
        r = self.kelvo("py", "add", "tiny-dist", "--module", "tinymod")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stderr.startswith("warning: kelvo.toml could not be edited in place"))
        self.assertNotIn("dotted", self.read("kelvo.toml"))
        self.assertIn('[py-deps.tiny-dist]\nmodule = "tinymod"\nversion = "*"\n', self.read("kelvo.toml"))

    def test_concurrent_runs_share_one_sync(self):
        self.project(manifest('[py-deps]\ntiny-dist = { module = "tinymod" }\n'))
        runs = [subprocess.Popen([KELVO, "run"], cwd=self.root, env=self.env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
        for p in runs:
            out, err = p.communicate(timeout=300)
            self.assertEqual((p.returncode, out, err), (0, "tiny-dist 1.2\n", ""))
        self.assertEqual(self.uv_calls(), ["pip compile", "venv .kelvo/venv", "pip sync"])

    def test_concurrent_adds_keep_every_dependency(self):
        self.project(manifest(), 'import py "tinymod"\nimport py "plain_pkg"\n\nfn main() {\n}\n')
        adds = [subprocess.Popen([KELVO, "py", "add", *args], cwd=self.root, env=self.env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for args in (["tiny-dist", "--module", "tinymod"], ["Plain_Pkg"])]
        for p in adds:
            out, err = p.communicate(timeout=300)
            self.assertEqual((p.returncode, err), (0, ""))
        self.assertIn('tiny-dist = { module = "tinymod", version = "*" }\n', self.read("kelvo.toml"))
        self.assertIn('Plain_Pkg = "*"\n', self.read("kelvo.toml"))
        self.uv_calls()
        self.assert_runs("", [])


if __name__ == "__main__":
    unittest.main()
