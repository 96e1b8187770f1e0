// Drives `kelvo lsp` through the protocol's own client library: argv[2]
// is the kelvo binary, argv[3] a scratch directory. Exits nonzero with
// the failed assertion on any difference.
const assert = require("assert/strict");
const cp = require("child_process");
const fs = require("fs");
const path = require("path");
const rpc = require("vscode-jsonrpc/node");

const [kelvo, dir] = process.argv.slice(2);
const uri = (p) => "file://" + path.join(dir, p).split("/").map(encodeURIComponent).join("/");

fs.mkdirSync(path.join(dir, "lib"), { recursive: true });
fs.writeFileSync(path.join(dir, "lib", "util.kel"), "fn Double(n int) int {\n    return n * 2\n}\n");
const BROKEN = 'import "lib/util.kel"\n\nfn main() {\n    x := "é" + 1\n    print(util.Double(2))\n}\n';
const FIXED = 'import "lib/util.kel"\n\nfn main() {\n    print(util.Double(2))\n}\n';
fs.writeFileSync(path.join(dir, "main.kel"), FIXED);

const server = cp.spawn(kelvo, ["lsp"], { stdio: ["pipe", "pipe", "inherit"] });
const conn = rpc.createMessageConnection(
  new rpc.StreamMessageReader(server.stdout), new rpc.StreamMessageWriter(server.stdin));
const published = [];
let waiting = null;
conn.onNotification("textDocument/publishDiagnostics", (p) => {
  published.push(p);
  if (waiting) waiting();
});
conn.listen();

// The next diagnostics published for `u`.
async function diagnosticsFor(u) {
  for (;;) {
    const i = published.findIndex((p) => p.uri === u);
    if (i >= 0) return published.splice(i, 1)[0].diagnostics;
    await new Promise((resolve) => { waiting = resolve; });
  }
}

async function main() {
  const init = await conn.sendRequest("initialize", { processId: null, rootUri: uri(""), capabilities: {} });
  assert.equal(init.capabilities.textDocumentSync.change, 1);
  conn.sendNotification("initialized", {});

  // An error in the open buffer, with UTF-16 columns.
  const main = { uri: uri("main.kel"), languageId: "kelvo", version: 1, text: BROKEN };
  conn.sendNotification("textDocument/didOpen", { textDocument: main });
  assert.deepEqual(await diagnosticsFor(main.uri), [{
    range: { start: { line: 3, character: 13 }, end: { line: 3, character: 14 } },
    severity: 1, source: "kelvo", message: "cannot apply operator to str and int" }]);
  assert.deepEqual(await diagnosticsFor(uri("lib/util.kel")), []);

  // Fixed in the buffer only: cleared.
  conn.sendNotification("textDocument/didChange", {
    textDocument: { uri: main.uri, version: 2 }, contentChanges: [{ text: FIXED }] });
  assert.deepEqual(await diagnosticsFor(main.uri), []);
  await diagnosticsFor(uri("lib/util.kel"));

  // An unsaved change to the imported module shows up in the module.
  const util = { uri: uri("lib/util.kel"), languageId: "kelvo", version: 1,
                 text: "fn Double(n int) int {\n    return \"🙂\"\n}\n" };
  conn.sendNotification("textDocument/didOpen", { textDocument: util });
  const moduleDiags = await diagnosticsFor(util.uri);
  assert.equal(moduleDiags.length, 1);
  assert.match(moduleDiags[0].message, /expected int, got str/);
  assert.deepEqual(moduleDiags[0].range.end, { line: 1, character: 15 });  // the emoji is 2 units
  assert.deepEqual(await diagnosticsFor(main.uri), []);  // its importer, checked again

  // Definition and hover of a name from an imported module, at its use.
  const at = { textDocument: { uri: main.uri }, position: { line: 3, character: 18 } };
  assert.deepEqual(await conn.sendRequest("textDocument/definition", at), {
    uri: util.uri, range: { start: { line: 0, character: 3 }, end: { line: 0, character: 9 } } });
  assert.deepEqual((await conn.sendRequest("textDocument/hover", at)).contents,
                   { kind: "markdown", value: "```kelvo\nfn Double(n int) int\n```" });
  assert.equal(await conn.sendRequest("textDocument/hover",
    { textDocument: { uri: main.uri }, position: { line: 3, character: 5 } }), null);

  // A change to a module checks the open files that import it again.
  const changeUtil = async (version, text) => {
    conn.sendNotification("textDocument/didChange", {
      textDocument: { uri: util.uri, version }, contentChanges: [{ text }] });
    assert.deepEqual(await diagnosticsFor(util.uri), []);
    return (await diagnosticsFor(main.uri)).map((d) => d.message);
  };
  assert.deepEqual(await changeUtil(2, "fn Double(n str) int {\n    return 2\n}\n"),
                   ["expected str, got int"]);
  assert.deepEqual(await changeUtil(3, "fn Double(n int) int {\n    return n * 2\n}\n"), []);

  // A syntax error is a diagnostic too.
  conn.sendNotification("textDocument/didChange", {
    textDocument: { uri: main.uri, version: 3 }, contentChanges: [{ text: "fn main( {\n" }] });
  assert.equal((await diagnosticsFor(main.uri))[0].message, "expected parameter name");

  // Formatting: one whole-document edit, none when already formatted.
  conn.sendNotification("textDocument/didChange", {
    textDocument: { uri: main.uri, version: 4 }, contentChanges: [{ text: "fn main() {\n  print(1)\n}" }] });
  await diagnosticsFor(main.uri);
  const edits = await conn.sendRequest("textDocument/formatting",
    { textDocument: { uri: main.uri }, options: { tabSize: 4, insertSpaces: true } });
  assert.deepEqual(edits, [{ range: { start: { line: 0, character: 0 }, end: { line: 2, character: 1 } },
                             newText: "fn main() {\n    print(1)\n}\n" }]);
  conn.sendNotification("textDocument/didChange", {
    textDocument: { uri: main.uri, version: 5 }, contentChanges: [{ text: edits[0].newText }] });
  await diagnosticsFor(main.uri);
  assert.deepEqual(await conn.sendRequest("textDocument/formatting",
    { textDocument: { uri: main.uri }, options: { tabSize: 4, insertSpaces: true } }), []);

  // Symbols of a document with a struct and functions.
  conn.sendNotification("textDocument/didChange", {
    textDocument: { uri: main.uri, version: 6 },
    contentChanges: [{ text: "struct Point {\n    x int\n    y int\n}\n\nfn main() {\n}\n" }] });
  await diagnosticsFor(main.uri);
  const symbols = await conn.sendRequest("textDocument/documentSymbol", { textDocument: { uri: main.uri } });
  assert.deepEqual(symbols.map((s) => [s.name, s.kind, s.selectionRange.start.line, s.selectionRange.start.character,
                                       s.children.map((c) => c.name)]),
                   [["Point", 23, 0, 7, ["x", "y"]], ["main", 12, 5, 3, []]]);

  // Inside bodies: the types of variables, fields and expressions, where a
  // variable or a field is declared, and completion while the member after
  // a `.` is still missing.
  const SHAPES = 'import "lib/util.kel"\n\nstruct Point {\n    x int\n    y int\n}\n\n' +
    'fn main() {\n    p := Point{x: 1, y: 2}\n    name := "kelvo"\n' +
    '    print(p.x + util.Double(p.y), name)\n}\n';
  conn.sendNotification("textDocument/didChange", {
    textDocument: { uri: main.uri, version: 7 }, contentChanges: [{ text: SHAPES }] });
  assert.deepEqual(await diagnosticsFor(main.uri), []);
  const use = SHAPES.split("\n")[10];
  const request = (method, line, character) =>
    conn.sendRequest(method, { textDocument: { uri: main.uri }, position: { line, character } });
  const hovered = async (character) => (await request("textDocument/hover", 10, character)).contents.value;
  const block = (text) => "```kelvo\n" + text + "\n```";
  assert.equal(await hovered(use.indexOf("name")), block("name str"));
  assert.equal(await hovered(use.indexOf("+")), block("int"));
  assert.equal(await hovered(use.indexOf("x")), block("Point.x int"));
  const range = (line, from, to) => ({ start: { line, character: from }, end: { line, character: to } });
  assert.deepEqual(await request("textDocument/definition", 10, use.indexOf("name")),
                   { uri: main.uri, range: range(9, 4, 8) });
  assert.deepEqual(await request("textDocument/definition", 10, use.indexOf("x")),
                   { uri: main.uri, range: range(3, 4, 5) });
  assert.deepEqual(await request("textDocument/definition", 10, use.indexOf("Double") + 2),
                   { uri: util.uri, range: range(0, 3, 9) });
  assert.deepEqual(await request("textDocument/definition", 0, 10), { uri: util.uri, range: range(0, 0, 0) });

  const typing = (line) => SHAPES.replace("    print(", line + "\n    print(");
  const complete = async (line) => {
    conn.sendNotification("textDocument/didChange", {
      textDocument: { uri: main.uri, version: 8 }, contentChanges: [{ text: typing(line) }] });
    await diagnosticsFor(main.uri);
    const items = await request("textDocument/completion", 10, line.length);
    return items.map((i) => [i.label, i.detail]);
  };
  assert.deepEqual(await complete("    p."), [["x", "int"], ["y", "int"]]);
  assert.deepEqual(await complete("    name.tr"),
                   [["trim", "fn() str"], ["trim_prefix", "fn(str) str"], ["trim_suffix", "fn(str) str"]]);
  // Broken beyond the `.` too: from the last text that parsed.
  assert.deepEqual(await complete("    p.\n    )"), [["x", "int"], ["y", "int"]]);

  // Unsupported requests: the protocol's "method not found".
  await assert.rejects(conn.sendRequest("textDocument/rename", { textDocument: { uri: main.uri } }),
                       (e) => e.code === -32601);

  await conn.sendRequest("shutdown");
  conn.sendNotification("exit");
  const code = await new Promise((resolve) => server.on("exit", resolve));
  assert.equal(code, 0);
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  server.kill();
  process.exit(1);
});
