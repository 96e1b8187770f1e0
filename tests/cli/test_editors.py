"""The editor support under Node, with the tools from npm installed into the
build folder on first use: the TextMate grammar through the tokeniser that
editors run, and the extension folder packaged as editors install it."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

KELVO = os.environ.get("KELVO", "kelvo")
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
EXTENSION = os.path.join(REPO, "editors", "vscode")
GRAMMAR = os.path.join(EXTENSION, "syntaxes", "kelvo.tmLanguage.json")
HAVE_NODE = shutil.which("node") and shutil.which("npm")


def node_modules(folder_name, packages, probe):
    """node_modules with `packages`, in a folder beside the kelvo binary."""
    folder = os.path.join(os.path.dirname(os.path.abspath(shutil.which(KELVO) or KELVO)), folder_name)
    modules = os.path.join(folder, "node_modules")
    if not os.path.exists(os.path.join(modules, probe)):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", folder] + packages,
                       check=True, capture_output=True, timeout=600)
    return modules


@unittest.skipUnless(HAVE_NODE, "needs node and npm")
class GrammarTest(unittest.TestCase):
    def test_snippets_get_their_scopes_and_every_source_is_scoped(self):
        modules = node_modules("grammar-tools", ["vscode-textmate@9.2.0", "vscode-oniguruma@2.0.1"],
                               "vscode-oniguruma")
        p = subprocess.run(["node", os.path.join(HERE, "grammar_check.js"), GRAMMAR, REPO],
                           capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, NODE_PATH=modules))
        self.assertEqual(p.returncode, 0, p.stderr)


@unittest.skipUnless(HAVE_NODE, "needs node and npm")
class ExtensionTest(unittest.TestCase):
    def extension_dependencies(self):
        """node_modules of the extension's own dependencies, installed once
        from its package.json into the build folder."""
        folder = os.path.join(os.path.dirname(os.path.abspath(shutil.which(KELVO) or KELVO)),
                              "extension-deps")
        with open(os.path.join(EXTENSION, "package.json")) as f:
            wanted = json.load(f)["dependencies"]
        stamp = os.path.join(folder, "package.json")
        installed = None
        if os.path.exists(stamp):
            with open(stamp) as f:
                installed = json.load(f).get("dependencies")
        if installed != wanted:
            os.makedirs(folder, exist_ok=True)
            with open(stamp, "w") as f:
                json.dump({"name": "kelvo-extension-deps", "private": True, "dependencies": wanted}, f)
            subprocess.run(["npm", "install", "--omit=dev", "--no-audit", "--no-fund"], cwd=folder,
                           check=True, capture_output=True, timeout=600)
        return os.path.join(folder, "node_modules")

    def test_extension_packages_offline_with_grammar_configuration_and_client(self):
        vsce = os.path.join(node_modules("extension-tools", ["@vscode/vsce@3.2.1"], "@vscode/vsce"),
                            ".bin", "vsce")
        with tempfile.TemporaryDirectory() as tmp:
            ext = os.path.join(tmp, "kelvo")
            shutil.copytree(EXTENSION, ext, ignore=shutil.ignore_patterns("node_modules", "*.vsix"))
            shutil.copytree(self.extension_dependencies(), os.path.join(ext, "node_modules"))
            # No network: a proxy that refuses every connection.
            offline = dict(os.environ, HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9",
                           npm_config_offline="true")
            out = os.path.join(tmp, "kelvo.vsix")
            p = subprocess.run([vsce, "package", "--out", out], cwd=ext, capture_output=True, text=True,
                               timeout=300, env=offline)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            with zipfile.ZipFile(out) as z:
                names = set(z.namelist())
                manifest = json.loads(z.read("extension/package.json"))
                config = json.loads(z.read("extension/language-configuration.json"))
        for contributed in [manifest["main"], manifest["contributes"]["grammars"][0]["path"],
                            manifest["contributes"]["languages"][0]["configuration"]]:
            self.assertIn(os.path.normpath("extension/" + contributed), names)
        self.assertIn("extension/node_modules/vscode-languageclient/node.js", names)
        self.assertEqual(manifest["contributes"]["configuration"]["properties"]["kelvo.path"]["default"],
                         "kelvo")
        self.assertEqual(manifest["contributes"]["languages"][0]["extensions"], [".kel"])
        self.assertEqual(config["comments"]["lineComment"], "//")
        # The editor's regular expressions are JavaScript's; these are also
        # valid for Python's engine, which is close enough to catch a typo.
        for rule in ["increaseIndentPattern", "decreaseIndentPattern"]:
            re.compile(config["indentationRules"][rule])
        self.assertTrue(re.fullmatch(config["wordPattern"], "snake_case_2"))


if __name__ == "__main__":
    unittest.main()
