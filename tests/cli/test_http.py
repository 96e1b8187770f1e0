"""Programs using the http and ctx modules against a loopback server that
each test starts itself on 127.0.0.1 (tests/support/loopback_http.py)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import loopback_http  # noqa: E402

FENK = os.environ.get("FENK", "fenk")
PROXY_VARS = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
              "no_proxy", "NO_PROXY"]

HEADER = 'import "ctx"\nimport "http"\n\n'


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
    env.update(extra)
    return env


class HttpTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.server = loopback_http.Server().__enter__()

    def tearDown(self):
        self.server.__exit__(None, None, None)
        self.tmp.cleanup()

    def path(self, body):
        path = os.path.join(self.tmp.name, "main.kel")
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEADER + body)
        return path

    def run_program(self, body, env=None):
        return subprocess.run([FENK, self.path(body), self.server.url], capture_output=True,
                              timeout=60, env=env or clean_env())

    def start_program(self, body):
        return subprocess.Popen([FENK, self.path(body), self.server.url], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=clean_env())

    def lines(self, body, env=None):
        p = self.run_program(body, env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        return p.stdout.decode().replace(self.server.url, "URL").splitlines()

    def test_responses(self):
        # Each case prints status, body (or its length) and error.
        got = self.lines('''
fn show(r Response, err error?) {
  if len(r.body) > 100 {
    print(r.status, len(r.body), err)
  } else {
    print(r.status, r.body, err)
  }
}

fn main() {
  c := ctx.background()
  for _, path := range ["/status/200", "/status/404", "/status/503", "/size/10485760",
      "/size/10485761", "/latin1", "/redirect/3", "/redirect/11"] {
    r, err := http.get(c, args()[0] + path)
    show(r, err)
  }
  r, err := http.post(c, args()[0] + "/redirect/1", "x")
  show(r, err)
  r2, err2 := http.get(c, "127.0.0.1/status/200")
  show(r2, err2)
}
''')
        self.assertEqual(got, [
            "200 status 200 none",
            "404 status 404 none",
            "503 status 503 none",
            "200 10485760 none",
            "0  error(http.get URL/size/10485761: response body larger than 10485760 bytes)",
            "0  error(http.get URL/latin1: response body is not valid UTF-8)",
            "200 landed none",
            "0  error(http.get URL/redirect/11: Maximum (10) redirects followed)",
            "302  none",
            "0  error(http.get 127.0.0.1/status/200: URL must begin with http:// or https://)",
        ])

    def test_response_headers(self):
        # Lower-case names; a repeated name keeps its first place and its
        # last value; a value with a byte over 126 reads as empty.
        got = self.lines('''
fn main() {
  r, err := http.get(ctx.background(), args()[0] + "/headers")
  print(err)
  for k, v := range r.headers {
    if k != "date" && k != "server" {
      print(k + "=[" + v + "]")
    }
  }
}
''')
        self.assertEqual(got, ["none", "set-cookie=[b=2]", "x-plain=[plain value]", "x-odd=[]",
                               "content-length=[2]"])

    def test_request_methods_bodies_and_headers(self):
        got = self.lines('''
fn send(method str, body str, headers map[str]str) {
  req := Request{method: method, url: args()[0] + "/echo", body: body, headers: headers}
  r, err := http.request(ctx.background(), req)
  print(r.status, err)
}

fn main() {
  empty := map[str]str{}
  send("GET", "", empty)
  send("DELETE", "", empty)
  send("PUT", "data", map[str]str{"X-One": "1", "x-empty": "", "Content-Type": "text/plain"})
  send("GET", "", map[str]str{"Bad Name": "1"})
  send("GET", "", map[str]str{"x-bad": "a\\nb"})
  send("BAD METHOD", "", empty)
}
''')
        self.assertEqual(got, [
            "200 none", "200 none", "200 none",
            "0 error(http.request URL/echo: invalid header name)",
            "0 error(http.request URL/echo: invalid value for header x-bad)",
            "0 error(http.request URL/echo: invalid method)",
        ])
        # The refused requests never reached the server.
        seen = self.server.seen
        self.assertEqual([(m, h.get("Content-Length"), b) for m, _, h, b in seen],
                         [("GET", None, b""), ("DELETE", "0", b""), ("PUT", "4", b"data")])
        put = seen[2][2]
        self.assertEqual((put["X-One"], put["x-empty"], put["Content-Type"]),
                         ("1", "", "text/plain"))
        self.assertEqual(seen[0][2]["User-Agent"], "kelvo/0.1")

    def test_post_sends_no_content_type_of_its_own(self):
        got = self.lines('''
fn main() {
  r, err := http.post(ctx.background(), args()[0] + "/echo", "{}")
  print(r.body.contains("content-type"), r.body.ends_with("body={}"), err)
}
''')
        self.assertEqual(got, ["false true none"])

    def test_each_request_has_a_connection_of_its_own(self):
        # The server keeps connections alive; the client still opens one
        # per request.
        got = self.lines('''
fn main() {
  for range 3 {
    r, err := http.get(ctx.background(), args()[0] + "/status/200")
    print(r.status, err)
  }
}
''')
        self.assertEqual(got, ["200 none"] * 3)
        self.assertEqual(len(set(self.server.ports)), 3)

    def test_deadline_passed_sends_nothing(self):
        got = self.lines('''
fn main() {
  c := ctx.timeout(ctx.background(), 0.0)
  r, err := http.get(c, args()[0] + "/status/200")
  print(r.status, err)
  r2, err2 := http.stream(c, args()[0] + "/lines", "", fn(line str) { print(line) })
  print(r2.status, err2)
}
''')
        self.assertEqual(got, ["0 error(http.get URL/status/200: deadline exceeded)",
                               "0 error(http.stream URL/lines: deadline exceeded)"])
        self.assertEqual(self.server.seen, [])

    def test_slow_server_against_short_deadline(self):
        start = time.monotonic()
        got = self.lines('''
fn main() {
  r, err := http.get(ctx.timeout(ctx.background(), 0.3), args()[0] + "/slow/5000")
  print(r.status, err)
}
''')
        self.assertEqual(got, ["0 error(http.get URL/slow/5000: deadline exceeded)"])
        self.assertLess(time.monotonic() - start, 3)

    def test_stream_delivers_each_line_as_it_arrives(self):
        # The server holds the second line back until the callback has
        # asked for /seen, so a client that waited for the whole body would
        # never see it (the server gives up after 10 s).
        got = self.lines('''
fn main() {
  c := ctx.background()
  r, err := http.stream(c, args()[0] + "/lines", "q", fn(line str) {
    print("line", line)
    if line == "one" {
      _, seen := http.get(c, args()[0] + "/seen")
      print("seen", seen)
    }
  })
  print(r.status, err)
  print(r.body.split("\\n"))
}
''')
        self.assertEqual(got, ["line one", "seen none", "line two", "line three", "200 none",
                               "[one, two, three, ]"])

    def test_stream_lines_across_pieces(self):
        # Each case prints its lines (long ones as their length), then the
        # collected body's length and the error.
        got = self.lines('''
fn main() {
  for _, name := range ["split", "latin1", "long"] {
    count := 0
    r, err := http.stream(ctx.background(), args()[0] + "/pieces/" + name, "", fn(line str) {
      count = count + 1
      if count <= 5 {
        if len(line) > 10 {
          print(len(line))
        } else {
          print("[" + line + "]")
        }
      }
    })
    print(name, count, len(r.body), err)
  }
}
''')
        self.assertEqual(got, [
            "[ab]", "[c]", "[]", "[d]", "split 4 8 none",
            "[ok]", "latin1 1 0 error(http.stream URL/pieces/latin1: response body is not valid UTF-8)",
            "4194304", "[y]", "[y]", "[y]", "[y]", "long 50001 4294305 none",
        ])

    def test_stream_keeps_delivered_lines_when_the_deadline_passes(self):
        got = self.lines('''
fn main() {
  r, err := http.stream(ctx.timeout(ctx.background(), 1.5), args()[0] + "/forever", "",
      fn(line str) { print(line) })
  print(r.status, r.body, err)
}
''')
        self.assertEqual(got, ["tick 0", "tick 1", "0  error(http.stream URL/forever: deadline exceeded)"])

    def test_fault_in_stream_callback_ends_the_run(self):
        p = self.run_program('''
fn main() {
  xs := [1]
  r, err := http.stream(ctx.background(), args()[0] + "/forever", "", fn(line str) {
    print(line)
    print(xs[len(line)])
  })
  print(r, err)
}
''')
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"tick 0\n")
        self.assertTrue(p.stderr.startswith(b"error: index out of bounds: 6 of 1\n"), p.stderr)

    def test_transport_failures_are_errors(self):
        got = self.lines('''
fn main() {
  r, err := http.get(ctx.background(), "http://127.0.0.1:1/")
  print(r.status, err != none)
  if err != none {
    print(err.msg.starts_with("http.get http://127.0.0.1:1/: "))
  }
}
''')
        self.assertEqual(got, ["0 true", "true"])

    def test_proxy_from_the_environment(self):
        got = self.lines('''
fn main() {
  r, err := http.get(ctx.background(), "http://kelvo.invalid/status/201")
  print(r.status, err)
}
''', env=clean_env(http_proxy=self.server.url))
        self.assertEqual(got, ["201 none"])
        self.assertEqual(self.server.seen[0][1], "http://kelvo.invalid/status/201")

    def test_python_threads_run_during_a_request(self):
        # The server answers /await only once a Python thread has asked for
        # /seen: a request that held the Python lock would never see that.
        got = self.lines('''
import py "threading"
import py "urllib.request"

fn start(url str) error? {
  t := check threading.Thread(target: urllib.request.urlopen, args: [url])
  check t.start()
  return none
}

fn main() {
  print(start(args()[0] + "/seen"))
  r, err := http.get(ctx.background(), args()[0] + "/await")
  print(r.body, err)
}
''')
        self.assertEqual(got, ["none", "seen none"])

    def test_python_threads_run_while_a_stream_waits_after_a_callback(self):
        # The callback starts a Python thread that asks for /seen, which the
        # server waits for before it sends the second line.
        got = self.lines('''
import py "threading"
import py "urllib.request"

fn start(url str) error? {
  t := check threading.Thread(target: urllib.request.urlopen, args: [url])
  check t.start()
  return none
}

fn main() {
  r, err := http.stream(ctx.background(), args()[0] + "/lines", "", fn(line str) {
    print(line)
    if line == "one" {
      print(start(args()[0] + "/seen"))
    }
  })
  print(r.status, err)
}
''')
        self.assertEqual(got, ["one", "none", "two", "three", "200 none"])

    @unittest.skipUnless(shutil.which("openssl"), "needs openssl to make a certificate")
    def test_https_checks_the_certificate(self):
        cert, key = (os.path.join(self.tmp.name, n) for n in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        with loopback_http.Server(tls=(cert, key)) as tls:
            p = subprocess.run([FENK, self.path('''
fn main() {
  r, err := http.get(ctx.background(), args()[0] + "/status/200")
  if err != none {
    print(r.status, err.msg)
  }
}
'''), tls.url], capture_output=True, timeout=60, env=clean_env())
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(p.stdout.startswith(f"0 http.get {tls.url}/status/200: ".encode()))
            self.assertIn(b"certificate", p.stdout)
            self.assertEqual(tls.seen, [])

    def interrupt_when_ready(self, body):
        """Starts the program, sends SIGINT once it has printed its first line
        and the server has seen what it waits for; the time from the signal
        to the end of the program and its output."""
        p = self.start_program(body)
        self.assertEqual(p.stdout.readline(), b"ready\n")
        deadline = time.monotonic() + 10
        while "http." in body and not self.server.seen and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.1)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        return time.monotonic() - sent, p.returncode, out.decode().replace(self.server.url, "URL"), err

    def test_ctrl_c_aborts_a_request_made_with_an_interrupt_handle(self):
        calls = [("get", 'http.get(c, args()[0] + "/slow/10000")', "/slow/10000"),
                 ("stream", 'http.stream(c, args()[0] + "/forever", "", fn(line str) {})',
                  "/forever")]
        for member, call, path in calls:
            with self.subTest(member=member):
                self.server.seen.clear()
                took, code, out, err = self.interrupt_when_ready(f'''
fn main() {{
  c := ctx.interrupt(ctx.background())
  print("ready")
  r, err := {call}
  print(r.status, err, c.err())
}}
''')
                self.assertEqual((code, out, err), (0, f"0 error(http.{member} URL{path}: "
                                                    "interrupted) error(interrupted)\n", b""))
                self.assertLess(took, 1.0)

    def test_ctrl_c_ends_a_polling_loop(self):
        took, code, out, err = self.interrupt_when_ready('''
fn main() {
  c := ctx.interrupt(ctx.timeout(ctx.background(), 60.0))
  print("ready")
  for !c.done() {
  }
  later := ctx.interrupt(ctx.background())
  print(c.err(), later.err(), ctx.background().err())
}
''')
        self.assertEqual((code, out, err),
                         (0, "error(interrupted) error(interrupted) none\n", b""))
        self.assertLess(took, 1.0)


if __name__ == "__main__":
    unittest.main()
