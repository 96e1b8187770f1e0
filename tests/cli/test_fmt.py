"""Command-line scenarios for `kelvo fmt`: which files it takes and in what
order, --check, files it cannot read, parse or write, and rewrites that
replace a file whole or not at all."""
import os
import resource
import signal
import stat
import subprocess
import tempfile
import unittest

KELVO = os.environ.get("KELVO", "kelvo")

UGLY = "fn main() {\n  print(1)\n}\n"
PRETTY = "fn main() {\n    print(1)\n}\n"


def kelvo(*args, cwd, preexec_fn=None):
    return subprocess.run([KELVO, *args], cwd=cwd, capture_output=True, timeout=60,
                          preexec_fn=preexec_fn)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class FmtTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_files_are_collected_sorted_and_checked(self):
        # "a/c.kel" sorts before "a.kel" component by component, though not
        # as plain text; files not ending in .kel under a directory are left.
        for name in ["src/b.kel", "src/a.kel", "src/a/c.kel", "src/a/d.kel"]:
            write(self.path(name), UGLY)
        write(self.path("src/ok.kel"), PRETTY)
        write(self.path("src/notes.txt"), UGLY)
        write(self.path("z.kel"), UGLY)
        p = kelvo("fmt", "--check", "z.kel", "src", cwd=self.dir)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stdout.decode().splitlines(),
                         ["src/a/c.kel", "src/a/d.kel", "src/a.kel", "src/b.kel", "z.kel"])
        self.assertEqual(p.stderr, b"")
        self.assertEqual(read(self.path("src/a.kel")), UGLY)

        p = kelvo("fmt", "src", "z.kel", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
        for name in ["src/b.kel", "src/a.kel", "src/a/c.kel", "src/a/d.kel", "z.kel"]:
            self.assertEqual(read(self.path(name)), PRETTY, name)
        self.assertEqual(read(self.path("src/notes.txt")), UGLY)

        p = kelvo("fmt", "--check", "src", "z.kel", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_bad_files_are_reported_and_the_rest_formatted(self):
        write(self.path("a.kel"), UGLY)
        write(self.path("b.kel"), "fn main() {\n  x := 1 +\n}\n")
        write(self.path("c.kel"), UGLY)
        with open(self.path("d.kel"), "wb") as f:
            f.write(b"fn main() {\n  print(\"\xff\")\n}\n")
        for check in [True, False]:
            with self.subTest(check=check):
                args = ["fmt", "--check"] if check else ["fmt"]
                p = kelvo(*args, "a.kel", "missing.kel", "b.kel", "c.kel", "d.kel", cwd=self.dir)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout.decode(), "a.kel\nc.kel\n" if check else "")
                self.assertEqual(p.stderr.decode().splitlines(), [
                    "error: b.kel:3:1: expected expression",
                    "error: d.kel: stream did not contain valid UTF-8",
                    "error: missing.kel: No such file or directory (os error 2)",
                ])
        self.assertEqual(read(self.path("a.kel")), PRETTY)
        self.assertEqual(read(self.path("c.kel")), PRETTY)
        self.assertEqual(read(self.path("b.kel")), "fn main() {\n  x := 1 +\n}\n")

    def test_formatted_file_is_not_touched(self):
        write(self.path("ok.kel"), PRETTY)
        os.utime(self.path("ok.kel"), (1_000_000_000, 1_000_000_000))
        before = os.stat(self.path("ok.kel"))
        p = kelvo("fmt", "ok.kel", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
        after = os.stat(self.path("ok.kel"))
        self.assertEqual((after.st_mtime_ns, after.st_ino), (before.st_mtime_ns, before.st_ino))

    def test_rewrite_keeps_permissions_and_links(self):
        write(self.path("real/app.kel"), UGLY)
        os.chmod(self.path("real/app.kel"), 0o751)
        os.symlink("real/app.kel", self.path("link.kel"))
        p = kelvo("fmt", "link.kel", cwd=self.dir)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
        self.assertTrue(os.path.islink(self.path("link.kel")))
        self.assertEqual(read(self.path("real/app.kel")), PRETTY)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("real/app.kel")).st_mode), 0o751)
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["app.kel"])

    def test_failed_write_leaves_the_file_whole(self):
        # A file size limit stands in for a full disk: the new text cannot
        # be written, and the file keeps its old content, not a part of the
        # new one, while a small file is still rewritten.
        # Whether the caller ignores the limit's signal or not, the tool
        # does: no kill, and no temporary file left beside the user's.
        big = "fn main() {\n" + "  print(1)\n" * 40 + "}\n"
        for handler in [signal.SIG_IGN, signal.SIG_DFL]:
            with self.subTest(handler=handler):
                write(self.path("big.kel"), big)
                write(self.path("small.kel"), UGLY)

                def limit():
                    signal.signal(signal.SIGXFSZ, handler)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (len(big), len(big)))

                p = kelvo("fmt", "big.kel", "small.kel", cwd=self.dir, preexec_fn=limit)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode(), "error: big.kel: File too large (os error 27)\n")
                self.assertEqual(read(self.path("big.kel")), big)
                self.assertEqual(read(self.path("small.kel")), PRETTY)
                self.assertEqual(sorted(os.listdir(self.dir)), ["big.kel", "small.kel"])

    @unittest.skipIf(os.geteuid() == 0, "permission bits do not bind the superuser")
    def test_read_only_file_is_reported(self):
        write(self.path("ro.kel"), UGLY)
        os.chmod(self.path("ro.kel"), 0o444)
        write(self.path("ok.kel"), UGLY)
        p = kelvo("fmt", "ro.kel", "ok.kel", cwd=self.dir)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr.decode(), "error: ro.kel: Permission denied (os error 13)\n")
        self.assertEqual(read(self.path("ro.kel")), UGLY)
        self.assertEqual(read(self.path("ok.kel")), PRETTY)

    def test_without_paths_the_project_src(self):
        write(self.path("proj/kelvo.toml"), "[project]\nname = \"proj\"\n")
        write(self.path("proj/src/main.kel"), UGLY)
        write(self.path("proj/src/lib/util.kel"), UGLY)
        write(self.path("proj/other.kel"), UGLY)
        p = kelvo("fmt", "--check", cwd=self.path("proj/src/lib"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout.decode().splitlines(),
                         [self.path("proj/src/lib/util.kel"), self.path("proj/src/main.kel")])
        p = kelvo("fmt", cwd=self.path("proj"))
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(read(self.path("proj/src/lib/util.kel")), PRETTY)
        self.assertEqual(read(self.path("proj/other.kel")), UGLY)

        write(self.path("alone/x.kel"), UGLY)
        p = kelvo("fmt", cwd=self.path("alone"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"error: no paths given and no kelvo project found\n")


if __name__ == "__main__":
    unittest.main()
