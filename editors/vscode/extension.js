// Starts `kelvo lsp` for Kelvo documents. The program is the `kelvo.path`
// setting (a name on PATH by default); changing the setting restarts the
// server with the new program.
const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client = null;

function start() {
  const command = vscode.workspace.getConfiguration("kelvo").get("path") || "kelvo";
  client = new LanguageClient(
    "kelvo",
    "Kelvo",
    { command, args: ["lsp"] },
    {
      documentSelector: [{ scheme: "file", language: "kelvo" }],
      synchronize: { fileEvents: vscode.workspace.createFileSystemWatcher("**/*.kel") },
    },
  );
  return client.start().catch((e) => {
    vscode.window.showErrorMessage(`Kelvo: cannot start "${command} lsp": ${e.message || e}`);
  });
}

async function stop() {
  if (client) {
    const running = client;
    client = null;
    await running.stop().catch(() => {});
  }
}

function activate(context) {
  context.subscriptions.push(
    vscode.workspace.onDidChangeConfiguration(async (e) => {
      if (e.affectsConfiguration("kelvo.path")) {
        await stop();
        await start();
      }
    }),
    { dispose: stop },
  );
  return start();
}

function deactivate() {
  return stop();
}

module.exports = { activate, deactivate };
