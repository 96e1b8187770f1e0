"""`kelvo lsp` driven by the protocol's client library under Node (installed
into the build folder on first use), and by raw bytes for malformed input:
bad framing, bad JSON, unknown methods and positions past the end."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

KELVO = os.environ.get("KELVO", "kelvo")
HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_PACKAGE = "vscode-languageserver-protocol@3.17.5"


def client_modules():
    """node_modules holding the client library, beside the kelvo binary."""
    folder = os.path.join(os.path.dirname(os.path.abspath(shutil.which(KELVO) or KELVO)),
                          "lsp-client")
    modules = os.path.join(folder, "node_modules")
    if not os.path.isdir(os.path.join(modules, "vscode-jsonrpc")):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", folder,
                        CLIENT_PACKAGE], check=True, capture_output=True, timeout=300)
    return modules


def frame(body):
    data = body.encode() if isinstance(body, str) else body
    return b"Content-Length: %d\r\n\r\n" % len(data) + data


def responses(stdout):
    out = []
    while stdout:
        m = re.match(rb"Content-Length: (\d+)\r\n\r\n", stdout)
        assert m, stdout[:80]
        end = m.end() + int(m.group(1))
        out.append(json.loads(stdout[m.end():end]))
        stdout = stdout[end:]
    return out


class LspTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    @unittest.skipUnless(shutil.which("node") and shutil.which("npm"), "needs node and npm")
    def test_editor_session_through_the_client_library(self):
        env = dict(os.environ, NODE_PATH=client_modules())
        p = subprocess.run(["node", os.path.join(HERE, "lsp_client.js"), shutil.which(KELVO) or KELVO,
                            self.dir], capture_output=True, timeout=120, env=env)
        self.assertEqual(p.returncode, 0, p.stderr.decode())

    def test_malformed_input_is_answered_or_ignored(self):
        uri = "file://" + os.path.join(self.dir, "a.kel")
        open_doc = {"jsonrpc": "2.0", "method": "textDocument/didOpen",
                    "params": {"textDocument": {"uri": uri, "languageId": "kelvo", "version": 1,
                                                "text": "fn main() {\n}\n"}}}
        def beyond(method, id, line, character):
            return {"jsonrpc": "2.0", "id": id, "method": method,
                    "params": {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}}
        past_end = {"jsonrpc": "2.0", "method": "textDocument/didChange",
                    "params": {"textDocument": {"uri": uri, "version": 2}, "contentChanges": [
                        {"range": {"start": {"line": 99, "character": 5},
                                   "end": {"line": 120, "character": 0}}, "text": "fn f() {\n  y\n}\n"}]}}
        data = b"".join([
            b"garbage without a length\r\n\r\n",
            b"Content-Length: abc\r\n\r\n",
            frame("{not json"),
            frame("[" * 100000 + "]" * 100000),
            frame('{"jsonrpc":"2.0","id":1,"method":"textDocument/prepareTypeHierarchy","params":{}}'),
            frame('{"jsonrpc":"2.0","id":2,"method":"textDocument/formatting",'
                  '"params":{"textDocument":{"uri":"http://elsewhere/a.kel"}}}'),
            frame('{"jsonrpc":"2.0","method":"textDocument/didOpen","params":7}'),
            frame(json.dumps(open_doc)),
            frame(json.dumps(past_end)),
            frame(json.dumps(beyond("textDocument/hover", 3, 99, 5))),
            frame(json.dumps(beyond("textDocument/definition", 4, -1, -7))),
            frame(json.dumps(beyond("textDocument/completion", 5, 2, 10**12))),
            frame('{"jsonrpc":"2.0","id":"last","method":"textDocument/formatting",'
                  '"params":{"textDocument":{"uri":"%s"}}}' % uri),
            b"Content-Length: 99999999999\r\n\r\n{}",
        ])
        p = subprocess.run([KELVO, "lsp"], input=data, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 1)  # input ended without shutdown
        got = responses(p.stdout)
        answers = [(m.get("id"), m.get("error", {}).get("code")) for m in got if "id" in m]
        self.assertEqual(answers, [(None, -32700), (None, -32700), (1, -32601), (2, -32602),
                                   (3, None), (4, None), (5, None), ("last", None)])
        by_id = {m["id"]: m.get("result") for m in got if "id" in m}
        self.assertEqual((by_id[3], by_id[4]), (None, None))
        self.assertIn("f", [item["label"] for item in by_id[5]])
        self.assertEqual(got[-1]["result"][0]["newText"], "fn main() {\n}\n\nfn f() {\n    y\n}\n")
        # The open and the change may be checked together: they came in one
        # burst.
        published = [m["params"] for m in got if m.get("method") == "textDocument/publishDiagnostics"]
        self.assertIn(len(published), (1, 2))
        self.assertEqual([d["message"] for d in published[-1]["diagnostics"]], ["undefined: y"])

    def test_header_block_without_a_usable_length_keeps_the_stream_in_step(self):
        uri = "file://" + os.path.join(self.dir, "a.kel")
        open_doc = {"jsonrpc": "2.0", "method": "textDocument/didOpen",
                    "params": {"textDocument": {"uri": uri, "languageId": "kelvo", "version": 1,
                                                "text": "fn main() {\n}\n"}}}
        def symbols(id, extra=""):
            return ('{"jsonrpc":"2.0","id":"%s","method":"textDocument/documentSymbol",'
                    '"params":{"textDocument":{"uri":"%s"}%s}}' % (id, uri, extra)).encode()
        headers = [
            b"Content-Length: +2",
            b"Content-Length: 0x2",
            b"Content\0-Length: 2",
            b"Content-Length: 2\0",
            b"Content-Length: 99999999999999999999999",
            b"Content-Length: 18446744073709551617",
            b"Content-Length: 5\r\ncontent-length: 3",
            b"Content-Type: application/json",
            b"Content-Length 2",
        ]
        data = frame(json.dumps(open_doc))
        for n, header in enumerate(headers):
            # A body whose strings hold brackets and escaped quotes.
            data += header + b"\r\n\r\n" + symbols("bad-%d" % n, ',"x":"}]\\"{"')
            data += frame(symbols("good-%d" % n))
        p = subprocess.run([KELVO, "lsp"], input=data, capture_output=True, timeout=60)
        answers = [(m["id"], m.get("error", {}).get("code"), len(m.get("result") or []))
                   for m in responses(p.stdout) if "id" in m]
        expected = []
        for n in range(len(headers)):
            expected += [("bad-%d" % n, -32600, 0), ("good-%d" % n, None, 1)]
        self.assertEqual(answers, expected)

    def test_opening_an_import_chain_publishes_each_file_a_bounded_number_of_times(self):
        # m0 imports m1, which imports m2, ...: every open used to check and
        # publish every file of every program again.
        n = 40
        for i in range(n):
            body = ('import "m%d.kel"\n\n' % (i + 1) if i + 1 < n else "") + \
                   "fn F%d() int {\n    return %d\n}\n" % (i, i)
            with open(os.path.join(self.dir, "m%d.kel" % i), "w") as f:
                f.write(body)
        def did_open(i):
            path = os.path.join(self.dir, "m%d.kel" % i)
            with open(path) as f:
                text = f.read()
            return frame(json.dumps({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {
                "textDocument": {"uri": "file://" + path, "languageId": "kelvo", "version": 1, "text": text}}}))
        for order in [range(n), reversed(range(n))]:
            with self.subTest(order=order):
                p = subprocess.run([KELVO, "lsp"], input=b"".join(did_open(i) for i in order),
                                   capture_output=True, timeout=120)
                published = [m["params"] for m in responses(p.stdout)
                             if m.get("method") == "textDocument/publishDiagnostics"]
                self.assertEqual({d["uri"] for d in published},
                                 {"file://" + os.path.join(self.dir, "m%d.kel" % i) for i in range(n)})
                self.assertTrue(all(d["diagnostics"] == [] for d in published))
                # Linear: a few publications per file, never one per file per open.
                self.assertLessEqual(len(published), 3 * n)

    @unittest.skipUnless(shutil.which("valgrind"), "needs valgrind")
    def test_diagnostics_cost_grows_linearly_and_stays_near_the_command_line_check(self):
        # Instructions, counted by callgrind, rather than time: a busy machine
        # makes times useless for a bound.
        def instructions(argv, stdin=None):
            p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                               input=stdin, capture_output=True, timeout=600)
            m = re.search(rb"Collected : (\d+)", p.stderr)
            self.assertIsNotNone(m, p.stderr[-2000:])
            return int(m.group(1))
        costs = {}
        for n in (1500, 6000):
            text = "fn main() {\n    x := 1\n" + "    x := 1\n" * n + "}\n"
            path = os.path.join(self.dir, "many%d.kel" % n)
            with open(path, "w") as f:
                f.write(text)
            session = b"".join(frame(json.dumps(m)) for m in [
                {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"capabilities": {}}},
                {"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
                    "uri": "file://" + path, "languageId": "kelvo", "version": 1, "text": text}}},
                {"jsonrpc": "2.0", "id": 2, "method": "shutdown"},
                {"jsonrpc": "2.0", "method": "exit"}])
            idle = b"".join(frame(json.dumps(m)) for m in [
                {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"capabilities": {}}},
                {"jsonrpc": "2.0", "id": 2, "method": "shutdown"},
                {"jsonrpc": "2.0", "method": "exit"}])
            lsp = instructions([KELVO, "lsp"], session) - instructions([KELVO, "lsp"], idle)
            check = instructions([KELVO, "check", path]) - instructions([KELVO, "--version"])
            costs[n] = (lsp, check)
        (small, small_check), (large, large_check) = costs[1500], costs[6000]
        self.assertLess(large / small, 6, costs)          # 4x the errors: about 4x the work
        self.assertLess(large, 2 * large_check, costs)    # within twice the command line's check

    def test_completion_after_a_dot_in_a_document_that_never_parsed(self):
        uri = "file://" + os.path.join(self.dir, "b.kel")
        table = [
            ("fn main() {\n    p := [1, 2]\n    p.\n}\n", 2, 6, "sorted"),
            ("struct P { x int }\nfn main() {\n    p := P{x: 1}\n    q := p.\n}\n", 3, 11, "x"),
        ]
        for text, line, character, offered in table:
            with self.subTest(text=text):
                data = frame(json.dumps({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {
                    "textDocument": {"uri": uri, "languageId": "kelvo", "version": 1, "text": text}}}))
                data += frame(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "textDocument/completion",
                                          "params": {"textDocument": {"uri": uri},
                                                     "position": {"line": line, "character": character}}}))
                p = subprocess.run([KELVO, "lsp"], input=data, capture_output=True, timeout=60)
                items = [m for m in responses(p.stdout) if m.get("id") == 1][0]["result"]
                labels = [item["label"] for item in items or []]
                self.assertIn(offered, labels)
                self.assertNotIn("print", labels)

    def test_undeclared_python_module_of_a_project_is_a_diagnostic(self):
        os.makedirs(os.path.join(self.dir, "src"))
        with open(os.path.join(self.dir, "kelvo.toml"), "w") as f:
            f.write('[project]\nname = "app"\n')
        uri = "file://" + os.path.join(self.dir, "src", "main.kel")
        text = 'import py "os.path"\nimport py "no_such_dist.sub"\n\nfn main() {\n}\n'
        data = frame(json.dumps({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {
            "textDocument": {"uri": uri, "languageId": "kelvo", "version": 1, "text": text}}}))
        p = subprocess.run([KELVO, "lsp"], input=data, capture_output=True, timeout=60)
        published = [m["params"] for m in responses(p.stdout)
                     if m.get("method") == "textDocument/publishDiagnostics"]
        self.assertEqual([(d["range"]["start"], d["message"]) for d in published[0]["diagnostics"]],
                         [({"line": 1, "character": 0}, 'import py "no_such_dist.sub": not declared in '
                                                        'kelvo.toml; run: kelvo py add no_such_dist')])
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".kelvo")))

    def test_closing_a_document_that_is_not_on_disk_clears_its_problems(self):
        uri = "file://" + os.path.join(self.dir, "never_saved.kel")
        doc = {"uri": uri, "languageId": "kelvo", "version": 1, "text": 'fn main() {\n    x := 1 + ""\n}\n'}
        data = b"".join(frame(json.dumps({"jsonrpc": "2.0", "method": method, "params": params})) for method, params in [
            ("textDocument/didOpen", {"textDocument": doc}),
            ("textDocument/didClose", {"textDocument": {"uri": uri}})])
        p = subprocess.run([KELVO, "lsp"], input=data, capture_output=True, timeout=60)
        published = [m["params"] for m in responses(p.stdout)
                     if m.get("method") == "textDocument/publishDiagnostics"]
        self.assertEqual([(d["uri"], len(d["diagnostics"])) for d in published], [(uri, 1), (uri, 0)])


if __name__ == "__main__":
    unittest.main()
