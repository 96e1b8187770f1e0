#include "driver/lsp_server.h"

#include <cstdio>
#include <map>
#include <string>

#include "base/fileio.h"
#include "base/json.h"
#include "base/json_value.h"
#include "driver/json_report.h"
#include "driver/lsp_navigate.h"
#include "driver/lsp_symbols.h"
#include "driver/lsp_text.h"
#include "driver/lsp_transport.h"
#include "driver/pipeline.h"
#include "format/printer.h"
#include "load/loader.h"
#include "project/manifest.h"
#include "syntax/extent.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr size_t kMaxSourceBytes = size_t{64} << 20;

// A request's failure, answered as the protocol's error object.
struct RequestError {
  int code;
  std::string message;
};

// The canonical path the loader knows a document by.
std::string key_of(const fs::path& path) {
  std::error_code ec;
  const fs::path canon = fs::canonical(path, ec);
  return ec ? path.string() : canon.string();
}

class Server {
 public:
  int run(std::FILE* in, std::FILE* out) {
    out_ = out;
    while (!exited_) {
      auto msg = lsp::read_message(in);
      if (!msg) break;
      if (msg->framed) handle(msg->body);
    }
    return shutdown_ && exited_ ? 0 : 1;
  }

 private:
  void send(const std::string& body) { lsp::write_message(out_, body); }

  void reply(const std::string& id, const std::string& result) {
    send("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + result + "}");
  }

  void fail(const std::string& id, int code, const std::string& message) {
    send("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + json_string(message) + "}}");
  }

  void notify(const std::string& method, const std::string& params) {
    send("{\"jsonrpc\":\"2.0\",\"method\":" + json_string(method) + ",\"params\":" + params + "}");
  }

  void handle(const std::string& body) {
    auto msg = parse_json(body);
    if (!msg) return fail("null", kParseError, "message is not JSON");
    const JsonValue* id = msg->get("id");
    const JsonValue* method = msg->get("method");
    const JsonValue* params = msg->get("params");
    if (method == nullptr || method->kind != JsonValue::Kind::String) {
      // A response to a request of ours, or nonsense; only requests are answered.
      if (id != nullptr && msg->get("result") == nullptr && msg->get("error") == nullptr)
        fail(to_json(*id), kInvalidRequest, "no method");
      return;
    }
    if (id == nullptr) return notification(method->string, params);
    const std::string id_text = to_json(*id);
    try {
      reply(id_text, request(method->string, params));
    } catch (const RequestError& e) {
      fail(id_text, e.code, e.message);
    } catch (...) {
      fail(id_text, kInternalError, "internal error");
    }
  }

  std::string request(const std::string& method, const JsonValue* params) {
    if (shutdown_) throw RequestError{kInvalidRequest, "the server is shutting down"};
    if (method == "initialize") return capabilities();
    if (method == "shutdown") {
      shutdown_ = true;
      return "null";
    }
    if (method == "textDocument/formatting") return formatting(document(params));
    if (method == "textDocument/documentSymbol") return lsp::document_symbols(document(params));
    if (method == "textDocument/definition") return definition(params);
    if (method == "textDocument/hover") return hover(params);
    throw RequestError{kMethodNotFound, "method not found: " + method};
  }

  void notification(const std::string& method, const JsonValue* params) {
    try {
      if (method == "exit")
        exited_ = true;
      else if (method == "textDocument/didOpen")
        opened(params);
      else if (method == "textDocument/didChange")
        changed(params);
      else if (method == "textDocument/didClose")
        closed(params);
    } catch (...) {
      // A notification has no answer; a broken one changes nothing.
    }
  }

  static std::string capabilities() {
    return R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":1},)"
           R"("documentFormattingProvider":true,"documentSymbolProvider":true,)"
           R"("definitionProvider":true,"hoverProvider":true},)"
           R"("serverInfo":{"name":"kelvo"}})";
  }

  // The path of the params' textDocument.uri.
  static fs::path document_path(const JsonValue* params) {
    const JsonValue* doc = params ? params->get("textDocument") : nullptr;
    const JsonValue* uri = doc ? doc->get("uri") : nullptr;
    auto path = uri ? lsp::path_of(uri->str()) : std::nullopt;
    if (!path) throw RequestError{kInvalidParams, "textDocument.uri must be a file URI"};
    return *path;
  }

  // The text of an open document, or of the file on disk.
  std::string document(const JsonValue* params) {
    const fs::path path = document_path(params);
    if (auto it = docs_.find(key_of(path)); it != docs_.end()) return it->second;
    std::string text;
    if (read_text_file(path.string(), text, kMaxSourceBytes))
      throw RequestError{kInvalidParams, "document is not open: " + path.string()};
    return text;
  }

  void opened(const JsonValue* params) {
    const fs::path path = document_path(params);
    const JsonValue* text = params->get("textDocument")->get("text");
    docs_[key_of(path)] = text ? text->str() : std::string();
    publish(path);
  }

  void changed(const JsonValue* params) {
    const fs::path path = document_path(params);
    std::string& text = docs_[key_of(path)];
    const JsonValue* changes = params->get("contentChanges");
    if (changes == nullptr) return;
    for (const JsonValue& change : changes->items) apply(text, change);
    publish(path);
  }

  // A whole new text, or a range of the old one replaced.
  static void apply(std::string& text, const JsonValue& change) {
    const JsonValue* range = change.get("range");
    const std::string replacement = change.get("text") ? change.get("text")->str() : "";
    if (range == nullptr) {
      text = replacement;
      return;
    }
    auto at = [&text](const JsonValue* pos) {
      const JsonValue* line = pos ? pos->get("line") : nullptr;
      const JsonValue* ch = pos ? pos->get("character") : nullptr;
      return lsp::offset_of(text, line ? line->integer() : 0, ch ? ch->integer() : 0);
    };
    const size_t from = at(range->get("start"));
    const size_t to = std::max(from, at(range->get("end")));
    text.replace(from, to - from, replacement);
  }

  void closed(const JsonValue* params) {
    const fs::path path = document_path(params);
    docs_.erase(key_of(path));
    // What is on disk is what the program now is.
    publish(path);
  }

  // The text positions of `path` are counted in: the open buffer or the file.
  std::string text_of(const fs::path& path) const {
    if (auto it = docs_.find(path.string()); it != docs_.end()) return it->second;
    std::string text;
    read_text_file(path.string(), text, kMaxSourceBytes);
    return text;
  }

  std::string diagnostic_json(const Diag& d, const std::string& text) const {
    const Span at = d.span.value_or(Span{1, 1});
    const Span end = d.span ? token_end(text, at) : at;
    JsonObject o;
    o.raw("range", "{\"start\":" + lsp::position_json(text, at) +
                       ",\"end\":" + lsp::position_json(text, end) + "}");
    o.num("severity", 1).str("source", "kelvo").str("message", d.message);
    return o.text();
  }

  void publish(const fs::path& path) {
    std::vector<Diag> diags;
    std::vector<fs::path> files;
    check(path, diags, files);
    const std::string entry = key_of(path);
    std::map<std::string, std::string> by_file;  // path -> diagnostics array body
    by_file[entry];
    for (const fs::path& f : files) by_file[f.string()];
    for (const Diag& d : diags) {
      const fs::path* source = d.file ? source_path(*d.file, files) : nullptr;
      const std::string file = source ? source->string() : entry;
      std::string& list = by_file[file];
      list += (list.empty() ? "" : ",") + diagnostic_json(d, text_of(file));
    }
    for (const auto& [file, list] : by_file)
      notify("textDocument/publishDiagnostics",
             "{\"uri\":" + json_string(lsp::uri_of(file)) + ",\"diagnostics\":[" + list + "]}");
  }

  // The program's own `main` is required only of a project's entry file.
  static bool requires_main(const fs::path& path) {
    auto root = Project::find(path.parent_path());
    return root && key_of(*root / "src" / "main.kel") == key_of(path);
  }

  void check(const fs::path& path, std::vector<Diag>& diags, std::vector<fs::path>& files) {
    SourceOverlay overlay(docs_.begin(), docs_.end());
    on_interp_thread([&] {
      auto loaded = load(path, &files, &overlay);
      if (auto* d = std::get_if<Diag>(&loaded)) {
        diags.push_back(std::move(*d));
      } else {
        diags = check_with(std::get<Program>(loaded),
                           CheckOptions{.require_main = requires_main(path)});
      }
      return RunResult::success();
    });
  }

  // The declaration the name at the params' position refers to, with the
  // path of its file.
  std::optional<std::pair<lsp::Declaration, fs::path>> declaration_at(const JsonValue* params) {
    const fs::path path = document_path(params);
    const JsonValue* pos = params->get("position");
    const JsonValue* line = pos ? pos->get("line") : nullptr;
    const JsonValue* ch = pos ? pos->get("character") : nullptr;
    if (line == nullptr || ch == nullptr) throw RequestError{kInvalidParams, "no position"};
    auto word = lsp::word_at(document(params), line->integer(), ch->integer());
    if (!word) return std::nullopt;
    std::optional<std::pair<lsp::Declaration, fs::path>> found;
    SourceOverlay overlay(docs_.begin(), docs_.end());
    on_interp_thread([&] {
      std::vector<fs::path> files;
      auto loaded = load(path, &files, &overlay);
      if (auto* program = std::get_if<Program>(&loaded)) {
        auto decl = lsp::find_declaration(*program, *word, path.stem().string());
        const fs::path* source = decl ? source_path(decl->file, files) : nullptr;
        if (source) found.emplace(*decl, *source);
      }
      return RunResult::success();
    });
    return found;
  }

  std::string definition(const JsonValue* params) {
    auto found = declaration_at(params);
    if (!found) return "null";
    const auto& [decl, file] = *found;
    const std::string text = text_of(file.string());
    const Span at = lsp::name_position(text, decl.at, decl.name);
    JsonObject o;
    o.str("uri", lsp::uri_of(file));
    o.raw("range", "{\"start\":" + lsp::position_json(text, at) +
                       ",\"end\":" + lsp::position_json(text, token_end(text, at)) + "}");
    return o.text();
  }

  std::string hover(const JsonValue* params) {
    auto found = declaration_at(params);
    if (!found) return "null";
    const auto& [decl, file] = *found;
    JsonObject contents;
    contents.str("kind", "markdown");
    contents.str("value", "```kelvo\n" + lsp::signature(text_of(file.string()), decl.at) + "\n```");
    JsonObject o;
    o.raw("contents", contents.text());
    return o.text();
  }

  static std::string formatting(const std::string& text) {
    auto formatted = fmt_source(text);
    if (std::holds_alternative<Diag>(formatted)) return "null";
    const std::string& pretty = std::get<std::string>(formatted);
    if (pretty == text) return "[]";
    JsonObject edit;
    edit.raw("range",
             "{\"start\":{\"line\":0,\"character\":0},\"end\":" + lsp::end_json(text) + "}");
    edit.str("newText", pretty);
    return "[" + edit.text() + "]";
  }

  std::FILE* out_ = nullptr;
  std::map<std::string, std::string> docs_;  // canonical path -> text
  bool shutdown_ = false;
  bool exited_ = false;
};

}  // namespace

int lsp_command() {
  Server server;
  return server.run(stdin, stdout);
}

}  // namespace kelvo
