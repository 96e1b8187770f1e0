"""A small HTTP server on 127.0.0.1 with an ephemeral port, for tests of the
http module. It records every request it sees and serves a few routes:

  /status/N         status N, body "status N"
  /echo             the request as text: method, then "name: value" header
                    lines in lower case, then "body=" and the body
  /size/N           a body of N bytes of "x"
  /latin1           a body that is not UTF-8
  /headers          two set-cookie headers and a value with a byte over 126
  /slow/MS          waits MS milliseconds, then answers "slow"
  /redirect/N       N redirects, then "landed"
  /lines            "one", then (once /seen was asked for) "two", then "three"
                    without a line end; lines end in CRLF
  /pieces/NAME      a chunked body sent in the pieces PIECES[NAME] names
  /seen             marks the first line of /lines as seen
  /await            answers "seen" once /seen was asked for, "not seen"
                    after 5 s
  /forever          sends its headers, then one line a second for a minute

As a proxy it serves the same routes: a request for
http://any.host/echo is answered like one for /echo.
"""
import http.server
import ssl
import threading
import time


# Bodies sent piece by piece, with line ends falling inside and between
# pieces.
PIECES = {
    "split": [b"a", b"b\r", b"\nc", b"\n\n", b"d"],
    "latin1": [b"ok\n", b"caf\xe9\n", b"never\n"],
    "long": [b"x" * 65536] * 64 + [b"\n"] + [b"y\n" * 50000],
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.route()

    do_POST = do_DELETE = do_PUT = do_PATCH = do_GET

    def route(self):
        length = int(self.headers.get("Content-Length", 0) or 0)
        body = self.rfile.read(length) if length else b""
        self.server.seen.append((self.command, self.path, dict(self.headers.items()), body))
        self.server.ports.append(self.client_address[1])
        # A request through a proxy names the whole URL.
        path = "/" + self.path.split("://", 1)[1].split("/", 1)[1] if "://" in self.path else self.path
        parts = path.strip("/").split("/")
        name, arg = parts[0], parts[1] if len(parts) > 1 else ""
        getattr(self, "r_" + name, self.r_missing)(arg, body)

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        # Head and body in one write: two small writes on a kept-alive
        # connection meet the client's delayed acknowledgement and stall.
        self._headers_buffer += [b"\r\n", body]
        self.flush_headers()

    def r_missing(self, arg, body):
        self.reply(404, b"no such route")

    def r_status(self, arg, body):
        self.reply(int(arg), f"status {arg}".encode())

    def r_echo(self, arg, body):
        lines = [self.command]
        lines += [f"{k.lower()}: {v}" for k, v in self.headers.items()]
        self.reply(200, "\n".join(lines).encode("utf-8", "surrogateescape") + b"\nbody=" + body)

    def r_size(self, arg, body):
        self.reply(200, b"x" * int(arg))

    def r_latin1(self, arg, body):
        self.reply(200, "caf\u00e9".encode("latin-1"))

    def r_headers(self, arg, body):
        self.send_response(200)
        self.send_header("Set-Cookie", "a=1")
        self.send_header("X-Plain", "plain value")
        self.send_header("Set-Cookie", "b=2")
        self.end_headers_raw(b"X-Odd: caf\xe9\r\n", b"ok")

    def end_headers_raw(self, extra, body):
        self.wfile.write(b"".join(self._headers_buffer) + extra)
        self._headers_buffer = []
        self.wfile.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def r_slow(self, arg, body):
        time.sleep(int(arg) / 1000)
        try:
            self.reply(200, b"slow")
        except OSError:
            pass

    def r_redirect(self, arg, body):
        n = int(arg)
        if n == 0:
            self.reply(200, b"landed")
        else:
            self.reply(302, b"", [("Location", f"/redirect/{n - 1}")])

    def r_seen(self, arg, body):
        self.server.first_line_seen.set()
        self.reply(200, b"")

    def r_await(self, arg, body):
        self.reply(200, b"seen" if self.server.first_line_seen.wait(5) else b"not seen")

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def start_chunked(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def r_lines(self, arg, body):
        self.start_chunked()
        self.chunk(b"one\r\n")
        # The second line only goes out once the client has seen the first.
        if self.server.first_line_seen.wait(10):
            self.chunk(b"two\r\nthree")
        self.wfile.write(b"0\r\n\r\n")

    def r_pieces(self, arg, body):
        self.start_chunked()
        for piece in PIECES[arg]:
            self.chunk(piece)
        self.wfile.write(b"0\r\n\r\n")

    def r_forever(self, arg, body):
        self.start_chunked()
        try:
            for i in range(60):
                self.chunk(b"tick %d\n" % i)
                time.sleep(1)
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    """With `tls` (a certificate and key file), the server speaks HTTPS."""
    daemon_threads = True

    def __init__(self, tls=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.seen = []
        self.ports = []  # the client's port of each request
        self.first_line_seen = threading.Event()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(self.socket, server_side=True)
            self.scheme = "https"

    def handle_error(self, request, client_address):
        pass  # a client that refuses the certificate drops the connection

    @property
    def url(self):
        return f"{self.scheme}://127.0.0.1:{self.server_address[1]}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.shutdown()
        self.server_close()
