#!/usr/bin/env python3
"""Seeds for the language server's fuzz target: each golden program as an
editor session (open, an edit, and every request at a few positions), as
framed messages. lsp_seeds.py PROGRAMS_DIR OUT_DIR"""
import json
import os
import sys

REQUESTS = ["textDocument/hover", "textDocument/definition", "textDocument/completion",
            "textDocument/references", "textDocument/documentHighlight", "textDocument/rename",
            "textDocument/prepareRename", "textDocument/signatureHelp"]
WHOLE = ["textDocument/formatting", "textDocument/documentSymbol", "textDocument/foldingRange",
         "textDocument/semanticTokens/full"]


def frame(msg):
    body = json.dumps(msg).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def session(text, n):
    uri = "file:///fuzz/main.kel"
    doc = {"uri": uri}
    msgs = [{"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"capabilities": {}}},
            {"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
                "uri": uri, "languageId": "kelvo", "version": 1, "text": text}}}]
    lines = text.split("\n")
    for k, method in enumerate(REQUESTS):
        line = (n + k * 7) % max(1, len(lines))
        character = (n + k) % max(1, len(lines[line]) + 1)
        msgs.append({"jsonrpc": "2.0", "id": k + 1, "method": method, "params": {
            "textDocument": doc, "position": {"line": line, "character": character},
            "newName": "renamed", "context": {"includeDeclaration": True}}})
    for k, method in enumerate(WHOLE):
        msgs.append({"jsonrpc": "2.0", "id": 100 + k, "method": method,
                     "params": {"textDocument": doc, "options": {"tabSize": 4, "insertSpaces": True}}})
    msgs.append({"jsonrpc": "2.0", "id": 200, "method": "textDocument/codeAction", "params": {
        "textDocument": doc, "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 0}},
        "context": {"diagnostics": [{"range": {"start": {"line": 1, "character": 4},
                                                "end": {"line": 1, "character": 5}},
                                      "message": "error result must be handled"}]}}})
    msgs.append({"jsonrpc": "2.0", "id": 201, "method": "workspace/symbol", "params": {"query": "a"}})
    msgs.append({"jsonrpc": "2.0", "method": "textDocument/didChange", "params": {
        "textDocument": {"uri": uri, "version": 2}, "contentChanges": [{
            "range": {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 3}}, "text": "x."}]}})
    msgs.append({"jsonrpc": "2.0", "id": 202, "method": "textDocument/completion", "params": {
        "textDocument": doc, "position": {"line": 1, "character": 2}}})
    msgs.append({"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {"textDocument": doc}})
    return b"".join(frame(m) for m in msgs)


def main():
    programs, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    n = 0
    for root, _, names in os.walk(programs):
        for name in sorted(names):
            if not name.endswith(".kel"):
                continue
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            if len(text) > 8000:
                continue
            n += 1
            with open(os.path.join(out, "seed-%d" % n), "wb") as f:
                f.write(session(text, n))


if __name__ == "__main__":
    main()
