// Tokenises Kelvo with the TextMate grammar through the engine editors
// use (vscode-textmate over the Oniguruma regular expressions): argv[2] is
// the grammar, argv[3] the repository. Checks a table of snippets against
// the scopes their tokens must get, then every .kel file of the repository
// for text that no rule of the grammar scoped. Exits nonzero with each
// difference.
const fs = require("fs");
const path = require("path");
const tm = require("vscode-textmate");
const onig = require("vscode-oniguruma");

const [grammarPath, repo] = process.argv.slice(2);

// Each case: a snippet and, in order, tokens with a scope they must carry.
const CASES = [
  ["// a note", [["//", "punctuation.definition.comment"], [" a note", "comment.line.double-slash"]]],
  ["#!/usr/bin/env fenk\nfn main() {\n}", [["#!/usr/bin/env fenk", "comment.line.shebang"]]],
  ['import "lib/util.kel"', [["import", "keyword.control.import"], ['"', "string.quoted.double"]]],
  ['import py "numpy"', [["import", "keyword.control.import"], ["py", "storage.modifier.py"]]],
  ["fn Double(n int, f fn(int) str) (int, error?) {", [
    ["fn", "storage.type.function"], ["Double", "entity.name.function"], ["n", "variable.parameter"],
    ["int", "support.type.builtin"], ["f", "variable.parameter"], ["fn", "storage.type.function"],
    ["int", "support.type.builtin"], ["str", "support.type.builtin"], ["int", "support.type.builtin"],
    ["error", "support.type.builtin"], ["?", "keyword.operator.optional"]]],
  ["fn f(\n    p Point,\n    xs []geo.Shape,\n) Point {", [
    ["p", "variable.parameter"], ["Point", "entity.name.type"], ["xs", "variable.parameter"],
    ["geo", "entity.name.type"], ["Shape", "entity.name.type"], ["Point", "entity.name.type"]]],
  ["struct Point {\n    X int\n    Tags map[str][]int?, next Node\n}", [
    ["struct", "storage.type.struct"], ["Point", "entity.name.type.struct"],
    ["X", "variable.other.property"], ["int", "support.type.builtin"], ["Tags", "variable.other.property"],
    ["map", "support.type.builtin"], ["str", "support.type.builtin"], ["?", "keyword.operator.optional"],
    ["next", "variable.other.property"], ["Node", "entity.name.type"]]],
  ['    s := "tab\\t quote\\" slash\\\\ bad\\r %d%% %5.2f %-3d"', [
    ["s", "variable.other"], [":=", "keyword.operator.assignment.define"], ["\\t", "constant.character.escape"],
    ['\\"', "constant.character.escape"], ["\\\\", "constant.character.escape"],
    ["\\r", "invalid.illegal.unknown-escape"], ["%d", "constant.other.placeholder"],
    ["%%", "constant.character.escape"], ["%5.2f", "constant.other.placeholder"],
    ['"', "punctuation.definition.string.end"]]],
  ['    x := "never closed\n    y := 1', [["y", "variable.other"], ["1", "constant.numeric.integer"]]],
  ["    for i, v := range xs {\n        if v == none || !ok && i >= 2 { break } else { continue }\n    }", [
    ["for", "keyword.control"], ["range", "keyword.control"], ["if", "keyword.control"],
    ["==", "keyword.operator.comparison"], ["none", "constant.language.none"], ["||", "keyword.operator.logical"],
    ["!", "keyword.operator.logical"], ["&&", "keyword.operator.logical"], [">=", "keyword.operator.comparison"],
    ["break", "keyword.control"], ["else", "keyword.control"], ["continue", "keyword.control"]]],
  ["    n := check strconv(a) * 3.25 - 7 % b @ m / 2", [
    ["check", "keyword.control.check"], ["strconv", "entity.name.function.call"], ["*", "keyword.operator.arithmetic"],
    ["3.25", "constant.numeric.float"], ["-", "keyword.operator.arithmetic"], ["7", "constant.numeric.integer"],
    ["%", "keyword.operator.arithmetic"], ["@", "keyword.operator.arithmetic"], ["/", "keyword.operator.arithmetic"]]],
  ['    p := geo.Point{X: 1, Y: 2}\n    print(p.X, len(xs), xs.sorted(), int(f))\n    return error.new("bad")', [
    ["geo", "variable.other"], ["Point", "entity.name.type"], ["X", "variable.other.property"],
    ["print", "support.function.builtin"], ["X", "variable.other.member"], ["len", "support.function.builtin"],
    ["sorted", "entity.name.function.member"], ["int", "support.type.builtin"], ["return", "keyword.control"],
    ["error", "support.module"], ["new", "entity.name.function.member"]]],
  ["    fs := []fn(int) bool{}\n    m := map[str]Point{}\n    ok := true\n    with ctx {\n    }", [
    ["fn", "storage.type.function"], ["int", "support.type.builtin"], ["bool", "support.type.builtin"],
    ["map", "support.type.builtin"], ["Point", "entity.name.type"], ["true", "constant.language.boolean"],
    ["with", "keyword.control"]]],
  ["    f := fn(x int) int { return x }", [["fn", "storage.type.function"], ["x", "variable.parameter"]]],
  ["    3x & y", [["3", "constant.numeric.integer"], ["x", "variable.other"], ["&", "invalid.illegal"]]],
];

// One scope list per token of `text`, with its text.
function tokenise(grammar, text) {
  let state = tm.INITIAL;
  const out = [];
  for (const line of text.split("\n")) {
    const r = grammar.tokenizeLine(line, state);
    for (const t of r.tokens) out.push({ text: line.slice(t.startIndex, t.endIndex), scopes: t.scopes });
    state = r.ruleStack;
  }
  return out;
}

function kelFiles(dir, out) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (e.name.startsWith(".") || e.name === "node_modules" || e.name.startsWith("build")) continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) kelFiles(p, out);
    else if (e.isFile() && e.name.endsWith(".kel")) out.push(p);
  }
  return out;
}

async function main() {
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve("vscode-oniguruma")), "onig.wasm"));
  await onig.loadWASM(wasm.buffer);
  const registry = new tm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new onig.OnigScanner(patterns),
      createOnigString: (s) => new onig.OnigString(s),
    }),
    loadGrammar: async () => tm.parseRawGrammar(fs.readFileSync(grammarPath, "utf8"), grammarPath),
  });
  const grammar = await registry.loadGrammar("source.kelvo");
  const failures = [];

  for (const [snippet, wanted] of CASES) {
    const tokens = tokenise(grammar, snippet);
    let from = 0;
    for (const [text, scope] of wanted) {
      const i = tokens.findIndex((t, k) => k >= from && t.text === text);
      if (i < 0) {
        failures.push(`${JSON.stringify(snippet)}: no token ${JSON.stringify(text)} after token ${from}`);
        break;
      }
      if (!tokens[i].scopes.some((s) => s.startsWith(scope)))
        failures.push(`${JSON.stringify(snippet)}: ${JSON.stringify(text)} is ${tokens[i].scopes.join(" ")}, not ${scope}`);
      from = i + 1;
    }
  }

  const files = kelFiles(repo, []);
  let tokenCount = 0;
  for (const file of files) {
    for (const t of tokenise(grammar, fs.readFileSync(file, "utf8"))) {
      tokenCount++;
      if (t.text.trim() !== "" && t.scopes.length < 2)
        failures.push(`${path.relative(repo, file)}: ${JSON.stringify(t.text)} has no scope`);
    }
  }
  if (files.length < 10) failures.push(`only ${files.length} .kel files found under ${repo}`);

  if (failures.length) {
    console.error(failures.slice(0, 50).join("\n"));
    process.exit(1);
  }
  console.log(`${CASES.length} snippets; ${files.length} files, ${tokenCount} tokens scoped`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
