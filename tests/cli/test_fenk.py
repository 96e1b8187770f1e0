"""Command-line scenarios for fenk: exit codes, arguments and file names."""
import os
import subprocess
import tempfile
import unittest

FENK = os.environ.get("FENK", "fenk")


def fenk(*args, cwd=None):
    return subprocess.run([FENK, *args], cwd=cwd, capture_output=True, timeout=60)


class FenkTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.encode(), name if isinstance(name, bytes) else name.encode())
        with open(path, "wb") as f:
            f.write(text.encode())
        return path

    def test_exit_codes(self):
        self.write("ok.kel", "fn main() {\n}\n")
        self.write("bad.kel", "fn main() {\n  x := 1 | 2\n}\n")
        table = [
            (["ok.kel"], 0, b"", b""),
            (["ok.kel", "-V", "--x"], 0, b"", b""),
            (["bad.kel"], 1, b"", b"error: bad.kel:2:10: expected ||\n"),
            (["missing.kel"], 1, b"", b"error: missing.kel: no such file\n"),
            (["-h"], 1, b"", b"error: -h: no such file\n"),
        ]
        for argv, code, out, err in table:
            with self.subTest(argv=argv):
                p = fenk(*argv, cwd=self.dir)
                self.assertEqual(p.returncode, code)
                self.assertEqual(p.stdout, out)
                self.assertEqual(p.stderr, err)

    def test_version(self):
        for flag in ["-V", "--version"]:
            p = fenk(flag, "ignored")
            self.assertEqual(p.returncode, 0)
            self.assertRegex(p.stdout.decode(), r"^fenk 0\.1\.12 \(python 3\.\d+\)\n$")

    def test_error_names_the_file_not_its_directory(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        self.write("sub/e.kel", "é")
        p = fenk("sub/e.kel", cwd=self.dir)
        self.assertEqual(p.stderr, "error: e.kel:1:1: unexpected character 'é'\n".encode())

    def test_file_name_bytes_are_kept(self):
        name = b"caf\xe9.kel"  # not valid UTF-8
        self.write(name, "fn main() {\n}\n")
        p = subprocess.run([FENK.encode(), name, b"\xff"], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)


if __name__ == "__main__":
    unittest.main()
