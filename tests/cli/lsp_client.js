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
let init = null;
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
  init = await conn.sendRequest("initialize", { processId: null, rootUri: uri(""), capabilities: {} });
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
  // Every builtin has hover text, those the checker types by a rule of
  // their own too.
  assert.match((await conn.sendRequest("textDocument/hover",
    { textDocument: { uri: main.uri }, position: { line: 3, character: 5 } })).contents.value, /^```kelvo\nfn print\(/);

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
  await assert.rejects(conn.sendRequest("textDocument/prepareTypeHierarchy", { textDocument: { uri: main.uri } }),
                       (e) => e.code === -32601);

  await workspaceRequests();

  await conn.sendRequest("shutdown");
  conn.sendNotification("exit");
  const code = await new Promise((resolve) => server.on("exit", resolve));
  assert.equal(code, 0);
}

// A workspace of several modules, two files of the same name in different
// folders (each the module of another program), and broken text.
async function workspaceRequests() {
  const write = (p, text) => {
    fs.mkdirSync(path.dirname(path.join(dir, p)), { recursive: true });
    fs.writeFileSync(path.join(dir, p), text);
  };
  write("geo/geo.kel", "struct Point {\n    X int\n    Y int\n}\n\n" +
        "fn Norm(p Point) int {\n    return p.X * p.X + p.Y * p.Y\n}\n");
  write("a/helper.kel", "fn Help() str {\n    return \"a\"\n}\n");
  write("b/helper.kel", "fn Help() int {\n    return \"b\"\n}\n");
  write("other.kel", 'import "b/helper.kel"\n\nfn main() {\n    print(helper.Help())\n}\n');
  const APP = 'import "lib/util.kel"\nimport "geo/geo.kel"\nimport "a/helper.kel"\nimport "file"\n\n' +
    "struct Entry {\n    name str\n    size int\n}\n\n" +
    "fn total(entries []Entry, scale int) int {\n    sum := 0\n    for _, e := range entries {\n" +
    "        sum = sum + util.Double(e.size) * scale\n    }\n    return sum\n}\n\n" +
    "fn main() {\n    p := geo.Point{X: 3, Y: 4}\n    entries := []Entry{Entry{name: \"x\", size: p.X}}\n" +
    "    print(total(entries, 2), geo.Norm(p), helper.Help(), len(entries))\n}\n";
  write("app.kel", APP);
  const app = { uri: uri("app.kel"), languageId: "kelvo", version: 1, text: APP };
  conn.sendNotification("textDocument/didOpen", { textDocument: app });
  assert.deepEqual(await diagnosticsFor(app.uri), []);
  const lines = APP.split("\n");
  const pos = (line, word, nth = 0) => {
    let at = -1;
    for (let i = 0; i <= nth; i++) at = lines[line].indexOf(word, at + 1);
    assert.ok(at >= 0, `${word} on line ${line}`);
    return { line, character: at };
  };
  const ask = (method, position, extra = {}) =>
    conn.sendRequest(method, { textDocument: { uri: app.uri }, position, ...extra });
  const where = (locations) => locations.map((l) => [path.relative(dir, new URL(l.uri).pathname),
                                                     l.range.start.line, l.range.start.character]).sort();

  // References across files: a function of a module, a field of a struct
  // of another module, a parameter.
  const here = (p) => ["app.kel", p.line, p.character];
  assert.deepEqual(where(await ask("textDocument/references", pos(13, "Double"), { context: { includeDeclaration: true } })),
                   [here(pos(13, "Double")), ["lib/util.kel", 0, 3]]);
  assert.deepEqual(where(await ask("textDocument/references", pos(19, "X"), { context: { includeDeclaration: true } })),
                   [here(pos(19, "X")), here(pos(20, "X")), ["geo/geo.kel", 1, 4],
                    ["geo/geo.kel", 6, 13], ["geo/geo.kel", 6, 19]]);
  assert.deepEqual(where(await ask("textDocument/references", pos(13, "scale"), { context: { includeDeclaration: false } })),
                   [here(pos(13, "scale"))]);
  assert.deepEqual((await ask("textDocument/documentHighlight", pos(13, "sum", 1))).map((h) => [h.range.start.line, h.kind]),
                   [[11, 3], [13, 2], [13, 2], [15, 2]]);

  // Rename: across files; refused for a clash or a name the importers
  // could not see.
  const renamed = await ask("textDocument/rename", pos(13, "Double"), { newName: "Twice" });
  assert.deepEqual(Object.keys(renamed.changes).map((u) => path.relative(dir, new URL(u).pathname)).sort(),
                   ["app.kel", "lib/util.kel"]);
  assert.ok(Object.values(renamed.changes).flat().every((e) => e.newText === "Twice"));
  await assert.rejects(ask("textDocument/rename", pos(13, "Double"), { newName: "twice" }),
                       (e) => e.code === -32803 && /visible/.test(e.message));
  await assert.rejects(ask("textDocument/rename", pos(13, "scale"), { newName: "sum" }),
                       (e) => e.code === -32803 && /already declared/.test(e.message));
  await assert.rejects(ask("textDocument/rename", pos(5, "Entry"), { newName: "total" }),
                       (e) => e.code === -32803);
  await assert.rejects(ask("textDocument/rename", pos(13, "scale"), { newName: "for" }),
                       (e) => e.code === -32803);
  const fieldEdit = await ask("textDocument/rename", pos(19, "X"), { newName: "Left" });
  assert.equal(Object.values(fieldEdit.changes).flat().length, 5);
  const prepared = await ask("textDocument/prepareRename", pos(11, "sum"));
  assert.deepEqual([prepared.range.start, prepared.placeholder], [{ line: 11, character: 4 }, "sum"]);

  // Signature help for a module's function, a builtin and a method.
  const help = async (text, line, character) => {
    conn.sendNotification("textDocument/didChange", { textDocument: { uri: app.uri, version: 2 }, contentChanges: [{ text }] });
    await diagnosticsFor(app.uri);
    const h = await ask("textDocument/signatureHelp", { line, character });
    return h && [h.signatures[0].label, h.activeParameter];
  };
  const withLine = (extra) => APP.replace("    print(total", extra + "\n    print(total");
  const at = (extra) => [withLine(extra), 21, extra.length];
  assert.deepEqual(await help(...at("    q := util.Double(")), ["fn Double(n int) int", 0]);
  assert.deepEqual(await help(...at("    print(1, ")), ["fn print(values ...)", 0]);
  assert.deepEqual(await help(...at('    s := "a".replace("x", ')), ["fn str.replace(str, str) str", 1]);
  assert.deepEqual(await help(...at("    n := total(entries, ")), ["fn total(entries []Entry, scale int) int", 1]);
  assert.equal(await help(...at("    n := 1 + ")), null);

  // Completion: by the receiver's type, keywords where a statement starts,
  // nothing inside a string or a comment.
  const complete = async (extra) => {
    conn.sendNotification("textDocument/didChange", { textDocument: { uri: app.uri, version: 3 },
                                                      contentChanges: [{ text: withLine(extra) }] });
    await diagnosticsFor(app.uri);
    return (await ask("textDocument/completion", { line: 21, character: extra.length })).map((i) => i.label);
  };
  const listMethods = await complete("    entries.");
  assert.ok(listMethods.includes("filter") && !listMethods.includes("sum") && !listMethods.includes("join"));
  assert.ok(!(await complete("    entries.")).includes("sorted"));
  assert.ok((await complete("    f")).includes("for"));
  assert.ok(!(await complete("    x := f")).includes("for"));
  assert.deepEqual(await complete('    s := "entries.'), []);
  assert.deepEqual(await complete("    // entries."), []);

  // Folding, workspace symbols, semantic tokens.
  conn.sendNotification("textDocument/didChange", { textDocument: { uri: app.uri, version: 4 }, contentChanges: [{ text: APP }] });
  await diagnosticsFor(app.uri);
  // Hover for a builtin the checker types by a rule of its own.
  assert.match((await ask("textDocument/hover", pos(21, "len"))).contents.value, /fn len\(/);
  const folds = await conn.sendRequest("textDocument/foldingRange", { textDocument: { uri: app.uri } });
  assert.ok(folds.some((f) => f.startLine === 0 && f.endLine === 3 && f.kind === "imports"));
  assert.ok(folds.some((f) => f.startLine === 10 && f.endLine === 15));
  const symbols = await conn.sendRequest("workspace/symbol", { query: "norm" });
  assert.deepEqual(symbols.map((s) => [s.name, path.relative(dir, new URL(s.location.uri).pathname)]),
                   [["Norm", "geo/geo.kel"]]);
  const tokens = (await conn.sendRequest("textDocument/semanticTokens/full", { textDocument: { uri: app.uri } })).data;
  assert.equal(tokens.length % 5, 0);
  const legend = init.capabilities.semanticTokensProvider.legend.tokenTypes;
  const kinds = [];
  for (let i = 0, line = 0, ch = 0; i < tokens.length; i += 5) {
    line += tokens[i];
    ch = tokens[i] === 0 ? ch + tokens[i + 1] : tokens[i + 1];
    kinds.push([line, ch, legend[tokens[i + 3]]]);
  }
  const kindAt = (p) => (kinds.find(([l, c]) => l === p.line && c === p.character) || [])[2];
  assert.equal(kindAt(pos(10, "scale")), "parameter");
  assert.equal(kindAt(pos(11, "sum")), "variable");
  assert.equal(kindAt(pos(13, "Double")), "function");
  assert.equal(kindAt(pos(13, "size")), "property");
  assert.equal(kindAt(pos(19, "geo")), "namespace");
  assert.equal(kindAt(pos(19, "Point")), "struct");

  // Files told apart by their full path: the other program's helper.kel
  // has the error, this one's has none.
  const other = { uri: uri("other.kel"), languageId: "kelvo", version: 1, text: fs.readFileSync(path.join(dir, "other.kel"), "utf8") };
  conn.sendNotification("textDocument/didOpen", { textDocument: other });
  assert.equal((await diagnosticsFor(uri("b/helper.kel"))).length, 1);
  assert.deepEqual(where([await ask("textDocument/definition", pos(21, "Help"))]), [["a/helper.kel", 0, 3]]);

  // Quick fixes: an unhandled error result, an option used unchecked.
  const FIX = 'import "file"\n\nfn load() error? {\n    text := file.read("x")\n    print(text)\n' +
              '    names := map[str]str{"a": "b"}\n    v := names["a"]\n    print(v.upper())\n    return none\n}\n\nfn main() {\n}\n';
  const fix = { uri: uri("fix.kel"), languageId: "kelvo", version: 1, text: FIX };
  conn.sendNotification("textDocument/didOpen", { textDocument: fix });
  const diags = await diagnosticsFor(fix.uri);
  const actions = await conn.sendRequest("textDocument/codeAction", {
    textDocument: { uri: fix.uri }, range: diags[0].range, context: { diagnostics: diags } });
  const titles = actions.map((a) => a.title);
  assert.ok(titles.some((t) => /check/.test(t)) && titles.some((t) => /Bind/.test(t)), titles.join("; "));
  const apply = (text, action) => {
    const edits = action.edit.changes[fix.uri].slice().sort((x, y) => y.range.start.line - x.range.start.line ||
                                                           y.range.start.character - x.range.start.character);
    const ls = text.split("\n");
    for (const e of edits) {
      const before = ls.slice(0, e.range.start.line).join("\n").length + (e.range.start.line ? 1 : 0);
      const from = before + e.range.start.character;
      const to = ls.slice(0, e.range.end.line).join("\n").length + (e.range.end.line ? 1 : 0) + e.range.end.character;
      text = text.slice(0, from) + e.newText + text.slice(to);
    }
    return text;
  };
  let fixed = FIX;
  for (const title of [/check/, /for none/]) {
    const action = actions.find((a) => title.test(a.title));
    assert.ok(action, `no action ${title}: ${titles.join("; ")}`);
    fixed = apply(fixed, action);
  }
  conn.sendNotification("textDocument/didChange", { textDocument: { uri: fix.uri, version: 2 }, contentChanges: [{ text: fixed }] });
  assert.deepEqual((await diagnosticsFor(fix.uri)).map((d) => d.message), []);
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  server.kill();
  process.exit(1);
});
