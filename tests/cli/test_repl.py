"""The interactive session: exact transcripts of piped sessions, and the
line editor at a terminal driven through a pseudo-terminal."""
import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

FENK = os.environ.get("FENK", "fenk")
KELVO = os.environ.get("KELVO", "kelvo")

BANNER = b"kelvo repl (v1: unchecked). ctrl-d to exit.\n"

# (input, standard output, standard error after the banner). Every line read
# is preceded by the prompt "> " on standard error, end of input included.
TRANSCRIPTS = [
    ("variables persist", "x := 41\nx + 1\n", "42\n", "> > > "),
    ("a later definition replaces the variable", 'x := 1\nx := "s"\nx\n', "s\n", "> > > > "),
    ("print shows no value", 'print("hi")\n', "hi\n", "> > "),
    ("a value shows before the output of its line",
     'fn p() { print("a") }\nfn f() int { return len([p()]) + 4 }\nf()\n', "5\na\n", "> > > > "),
    ("an error value shows as itself", 'error.new("boom")\n', "error(boom)\n", "> > "),
    ("struct types", "struct P { x int }\nP{x: 1}\n", "P{x: 1}\n", "> > > "),
    ("a later function replaces the earlier, for its callers too",
     "fn f() int { return 1 }\nfn g() int { return f() }\nfn f() int { return 2 }\nf()\ng()\n",
     "2\n2\n", "> > > > > > "),
    ("a function may call one declared after it",
     "fn a() int { return b() }\nfn b() int { return 7 }\na()\n", "7\n", "> > > > "),
    ("a line starting with a function literal is a statement",
     "fn(x int) int { return x * 2 }(21)\n", "42\n", "> > "),
    ("standard modules", 'import "math"\nmath.sqrt(16.0)\n', "4\n", "> > > "),
    ("blank lines only prompt again", "\n   \n\t\n", "", "> > > > "),
    ("faults never end the session",
     "nope\n[1][5]\nfn r(n int) int { return r(n + 1) }\nr(0)\n1 + 1\n", "2\n",
     "> error: undefined: nope\n> error: index out of bounds: 5 of 1\n"
     "> > error: recursion limit exceeded (1000)\n> > "),
    ("parse errors name the wrapped line", "x := \nfn f( {\n",
     "", "> error: 2:5: expected expression\n> error: 1:7: expected parameter name\n> "),
    ("a failed definition leaves the name undefined", "y := nope\ny\n", "",
     "> error: undefined: nope\n> error: undefined: y\n> "),
    ("blocks keep their variables", "for i := range 3 { print(i) }\ni\n", "0\n1\n2\n",
     "> > error: undefined: i\n> "),
    ("closures share the session's variables",
     "n := 1\nget := fn() int { return n }\nn = 5\nget()\n", "5\n", "> > > > > "),
    ("input() reads the next line", 's, err := input("? ")\nhello there\ns\n',
     "? hello there\n", "> > > "),
    ("the last line needs no line feed", "40 + 2", "42\n", "> > "),
    ("python modules bind their first component and persist",
     'import py "os.path"\nos.path.join("a", "b")\nfn sep() str { return os.sep }\nsep()\n',
     "a/b\n/\n", "> > > > > "),
    ("a failing python call shows its error",
     'import py "json"\njson.loads("{")\nv, err := json.loads("[1]")\nv\nerr\n',
     "error(JSONDecodeError: Expecting property name enclosed in double quotes: "
     "line 1 column 2 (char 1))\n[1]\nnone\n", "> > > > > > "),
    ("a failed python import binds nothing", 'import py "no_such_module"\nno_such_module.x\n', "",
     '> error: import py "no_such_module": ModuleNotFoundError: '
     "No module named 'no_such_module'\n> error: undefined: no_such_module\n> "),
]


def session(command, text, cwd=None, env=None):
    return subprocess.run(command, input=text.encode(), capture_output=True, timeout=60,
                          cwd=cwd, env=env)


class PipedSessionTest(unittest.TestCase):
    def test_transcripts(self):
        for name, text, out, err in TRANSCRIPTS:
            with self.subTest(name):
                p = session([FENK], text)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stdout.decode(), out)
                self.assertEqual(p.stderr, BANNER + err.encode())

    def test_kelvo_repl_is_the_same_session(self):
        p = session([KELVO, "repl"], "x := 2\nx * 21\n")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"42\n", BANNER + b"> > > "))

    def test_ctrl_c_ends_a_piped_session(self):
        p = subprocess.Popen([FENK], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        p.stdin.write(b"for {\n}\n")
        p.stdin.flush()
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=20), -signal.SIGINT)
        self.assertNotIn(b"interrupted", p.stderr.read())
        p.stdin.close()
        p.stderr.close()

    def test_a_module_function_without_a_call_gets_the_checkers_message(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.kel")
            for member in ("sqrt", "nope"):
                with self.subTest(member=member):
                    with open(path, "w") as f:
                        f.write(f'import "math"\n\nfn main() {{\n    print(math.{member})\n}}\n')
                    checked = subprocess.run([KELVO, "check", path], capture_output=True, timeout=60)
                    message = checked.stderr.decode().splitlines()[0].split(": ", 2)[2]
                    p = session([FENK], f'import "math"\nmath.{member}\n')
                    self.assertEqual(p.stderr.decode(), BANNER.decode() + f"> > error: {message}\n> ")

    def test_empty_input_ends_at_once(self):
        p = subprocess.run([FENK], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", BANNER + b"> "))

    def test_huge_lines_are_bounded_and_quoted_text_clipped(self):
        # A line over the source bound is refused without being kept, and
        # the session goes on with the next line; an error quoting a long
        # line shows a clipped part of it.
        name = "n" * 100000
        text = "x" * ((64 << 20) + 10) + "\nundefined" + name + "\n" + name + " := 5\n40 + 2\n"
        p = session([FENK], text)
        self.assertEqual((p.returncode, p.stdout), (0, b"42\n"))
        clipped = b"undefined" + b"n" * 191 + b"..."
        self.assertEqual(p.stderr, BANNER + b"> error: line is longer than 64 MiB\n"
                         b"> error: undefined: " + clipped + b"\n> > > ")

    def test_python_objects_are_released_when_the_session_ends(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "probe.py"), "w") as f:
                f.write("import sys\nclass Held:\n    def __del__(self):\n"
                        "        sys.stdout.write('released\\n')\n        sys.stdout.flush()\n")
            env = dict(os.environ, PYTHONPATH=d)
            p = session([FENK], 'import py "probe"\nh := probe.Held()\nkeep := [h]\nprint("end")\n',
                        env=env)
            self.assertEqual(p.stdout, b"end\nreleased\n")
            # A variable given a new value lets go of its object at once.
            p = session([FENK], 'import py "probe"\nh := probe.Held()\nh := 1\nprint("end")\n',
                        env=env)
            self.assertEqual(p.stdout, b"released\nend\n")


class Terminal:
    """A session at a pseudo-terminal: keys go in, the screen's bytes come out."""

    def __init__(self, state_home):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["XDG_STATE_HOME"] = state_home
            os.environ["TERM"] = "xterm"
            os.execv(FENK, [FENK])
        self.seen = b""

    def expect(self, text, timeout=20):
        """Reads until `text` appears after what was expected before; returns
        what came before it."""
        end = time.time() + timeout
        while text.encode() not in self.seen:
            left = end - time.time()
            if left <= 0:
                raise AssertionError(f"{text!r} not in {self.seen!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"session ended before {text!r}: {self.seen!r}")
                self.seen += chunk
        at = self.seen.index(text.encode())
        before, self.seen = self.seen[:at], self.seen[at + len(text):]
        return before

    def type(self, keys):
        """Types keys once the line editor has the terminal: keys typed
        before it switches the terminal to raw mode would be taken by the
        terminal itself (Ctrl-C, Ctrl-D)."""
        end = time.time() + 20
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.time() > end:
                raise AssertionError(f"no line is being read: {self.seen!r}")
            time.sleep(0.01)
        os.write(self.fd, keys.encode())

    def line(self, keys, then="> "):
        """Types a line and waits for the prompt that follows it; returns what
        the session wrote in between."""
        self.type(keys + "\r")
        return self.expect(then)

    def interrupt(self):
        """Ctrl-C while an entry runs: the line editor has given the terminal
        back, which turns the key into SIGINT."""
        end = time.time() + 20
        while not termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.time() > end:
                raise AssertionError(f"no entry is running: {self.seen!r}")
            time.sleep(0.01)
        time.sleep(0.3)  # well into the entry
        os.write(self.fd, b"\x03")

    def kill(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)

    def end(self):
        """Ctrl-D at the prompt; the exit status."""
        self.type("\x04")
        end = time.time() + 20
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = None
                return status
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    os.read(self.fd, 4096)
                except OSError:
                    pass
        raise AssertionError("the session did not end on Ctrl-D")


class TerminalSessionTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)  # after every session is gone
        self.state = tmp.name

    def start(self):
        t = Terminal(self.state)
        self.addCleanup(t.kill)
        t.expect("ctrl-d to exit.")
        t.expect("> ")
        return t

    def history(self):
        with open(os.path.join(self.state, "kelvo", "history"), "rb") as f:
            return f.read().splitlines()

    def test_editing_continuation_interrupt_and_end(self):
        t = self.start()
        # Ctrl-A and Ctrl-E move to the ends of the line, the arrows move
        # by character.
        t.type("rint(6 * 7)\x01p\x05\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x7f6\r")
        t.expect("42")
        t.expect("> ")
        # An entry that leaves a brace open continues on the next line.
        t.line("fn f(a int) int {", then="... ")
        t.line("return a * 2", then="... ")
        t.line("}")
        self.assertIn(b"8", t.line("f(4)"))
        # Ctrl-C abandons the whole entry, and the session goes on.
        t.line("fn g() int {", then="... ")
        t.type("return 1")
        t.expect("return 1")
        t.type("\x03")
        t.expect("> ")
        self.assertIn(b"unknown function: g", t.line("g()"))
        self.assertIn(b"5", t.line("print(5)"))
        self.assertEqual(t.end(), 0)

    def test_ctrl_c_abandons_the_running_entry(self):
        t = self.start()
        t.line("n := 0")
        t.line("fn spin(k int) int { for { k = k + 1 } }")
        t.line('import py "time"')
        # A loop at the top, a loop in a call, a Python call: each ends at
        # once with the one message, and the prompt comes back.
        for entry in ["for { n = n + 1 }", "spin(1)", "time.sleep(120)"]:
            with self.subTest(entry=entry):
                t.type(entry + "\r")
                t.interrupt()
                shown = t.expect("> ", timeout=20)
                self.assertIn(b"error: interrupted\r\n", shown)
                self.assertNotIn(b"KeyboardInterrupt", shown)
        # The session's state is intact, Python goes on without a stale
        # interrupt, and Ctrl-C at the prompt still abandons what is typed.
        self.assertIn(b"true", t.line("n >= 100"))
        self.assertIn(b"None", t.line("time.sleep(0)"))
        t.type("n = 0")
        t.expect("n = 0")
        t.type("\x03")
        t.expect("> ")
        self.assertIn(b"true", t.line("n >= 100"))
        self.assertEqual(t.end(), 0)

    def test_history_is_kept_across_sessions_and_bounded(self):
        t = self.start()
        t.line("print(40 + 2)")
        self.assertEqual(t.end(), 0)
        t = self.start()
        t.type("\x1b[A")
        t.expect("print(40 + 2)")
        t.type("\r")
        t.expect("42")
        t.expect("> ")
        self.assertEqual(t.end(), 0)
        # A longer file is cut to the last thousand entries when written.
        lines = self.history()
        with open(os.path.join(self.state, "kelvo", "history"), "wb") as f:
            f.write(b"\n".join([lines[0]] + [b"%d" % i for i in range(1500)]) + b"\n")
        t = self.start()
        t.line("7")
        self.assertEqual(t.end(), 0)
        entries = self.history()[1:]
        self.assertEqual(len(entries), 1000)
        self.assertEqual(entries[-1], b"7")
        # What was typed may hold secrets: only its owner reads the file.
        mode = os.stat(os.path.join(self.state, "kelvo", "history")).st_mode
        self.assertEqual(mode & 0o777, 0o600)

    def test_tab_completes_names_and_members(self):
        t = self.start()
        t.line('import py "os.path"')
        t.line("value := 20")
        # The line runs as completed; the screen may show it redrawn in pieces.
        t.type("va\t + 22\r")
        t.expect("42")
        t.expect("> ")
        t.type('os.pat\t.join("a", "b")\r')  # more than one member goes on from os.path
        t.expect("a/b")
        t.expect("> ")
        self.assertEqual(t.end(), 0)


if __name__ == "__main__":
    unittest.main()
