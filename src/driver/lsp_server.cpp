#include "driver/lsp_server.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "base/fileio.h"
#include "base/json.h"
#include "base/json_value.h"
#include "base/oserror.h"
#include "driver/json_report.h"
#include "driver/lsp_analysis.h"
#include "driver/lsp_complete.h"
#include "driver/lsp_query.h"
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
    on_interp_thread([&] {
      analyses_.clear();
      return RunResult::success();
    });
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
    if (method == "textDocument/completion") return completion(params);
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
           R"("definitionProvider":true,"hoverProvider":true,)"
           R"("completionProvider":{"triggerCharacters":["."]}},)"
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
    if (read_source_file(path.string(), text))
      throw RequestError{kInvalidParams, "document is not open: " + path.string()};
    return text;
  }

  void opened(const JsonValue* params) {
    const fs::path path = document_path(params);
    const JsonValue* text = params->get("textDocument")->get("text");
    docs_[key_of(path)] = text ? text->str() : std::string();
    publish(path);
    publish_importers(path);
  }

  void changed(const JsonValue* params) {
    const fs::path path = document_path(params);
    std::string& text = docs_[key_of(path)];
    const JsonValue* changes = params->get("contentChanges");
    if (changes == nullptr) return;
    for (const JsonValue& change : changes->items) apply(text, change);
    publish(path);
    publish_importers(path);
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
    on_interp_thread([&] {
      analyses_.erase(key_of(path));
      return RunResult::success();
    });
    // What is on disk is what the program now is; a document that was
    // never saved, or was deleted, leaves no problems behind.
    if (metadata_ok(path.string()))
      publish(path);
    else
      notify("textDocument/publishDiagnostics",
             "{\"uri\":" + json_string(lsp::uri_of(path)) + ",\"diagnostics\":[]}");
    publish_importers(path);
  }

  // The text positions of `path` are counted in: the open buffer or the file.
  std::string text_of(const fs::path& path) const {
    if (auto it = docs_.find(path.string()); it != docs_.end()) return it->second;
    std::string text;
    read_source_file(path.string(), text);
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

  // With `entry_only`, the diagnostics of the other files of the program
  // are left to those files' own checks.
  void publish(const fs::path& path, bool entry_only = false) {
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
      if (!entry_only || file == entry)
        notify("textDocument/publishDiagnostics",
               "{\"uri\":" + json_string(lsp::uri_of(file)) + ",\"diagnostics\":[" + list + "]}");
  }

  // Re-checks the other open documents whose programs read `path`: a
  // change to a module may break or mend the files that import it.
  void publish_importers(const fs::path& path) {
    const fs::path changed = key_of(path);
    std::vector<fs::path> importers;
    for (const auto& [entry, a] : analyses_)
      if (entry != changed.string() && docs_.count(entry) &&
          std::find(a.files.begin(), a.files.end(), changed) != a.files.end())
        importers.emplace_back(entry);
    for (const fs::path& entry : importers) publish(entry, true);
  }

  // The program's own `main` is required only of a project's entry file.
  static bool requires_main(const fs::path& path) {
    auto root = Project::find(path.parent_path());
    return root && key_of(*root / "src" / "main.kel") == key_of(path);
  }

  // Checks the program of `path` from the open buffers and keeps its
  // analysis when it loaded; the last one that did stays otherwise.
  void check(const fs::path& path, std::vector<Diag>& diags, std::vector<fs::path>& files) {
    SourceOverlay overlay(docs_.begin(), docs_.end());
    on_interp_thread([&] {
      lsp::Checked checked = lsp::analyse(path, overlay, requires_main(path));
      diags = std::move(checked.diags);
      files = std::move(checked.files);
      if (checked.analysis) analyses_.insert_or_assign(key_of(path), std::move(*checked.analysis));
      return RunResult::success();
    });
  }

  // Checks the document when the server has no analysis of it yet.
  void analyse_once(const fs::path& path) {
    if (analyses_.count(key_of(path))) return;
    std::vector<Diag> diags;
    std::vector<fs::path> files;
    check(path, diags, files);
  }

  // Runs `work` with the analysis of the params' document on the thread
  // that may hold syntax trees; nothing when the document never loaded.
  template <class F>
  std::string with_analysis(const fs::path& path, F work) {
    analyse_once(path);
    std::string out = "null";
    on_interp_thread([&] {
      if (auto it = analyses_.find(key_of(path)); it != analyses_.end()) out = work(it->second);
      return RunResult::success();
    });
    return out;
  }

  // The params' position in the document's text: its byte offset and its
  // source position.
  static std::pair<size_t, Span> position_in(const std::string& text, const JsonValue* params) {
    const JsonValue* pos = params->get("position");
    const JsonValue* line = pos ? pos->get("line") : nullptr;
    const JsonValue* ch = pos ? pos->get("character") : nullptr;
    if (line == nullptr || ch == nullptr) throw RequestError{kInvalidParams, "no position"};
    const size_t offset = lsp::offset_of(text, line->integer(), ch->integer());
    return {offset, lsp::span_of(text, offset)};
  }

  // What is at the params' position, when the analysis knows that line.
  template <class F>
  std::string at_target(const JsonValue* params, F answer) {
    const fs::path path = document_path(params);
    const std::string text = document(params);
    const Span at = position_in(text, params).second;
    return with_analysis(path, [&](const lsp::Analysis& a) -> std::string {
      const auto line = lsp::unchanged_line(a.text, text, at.line);
      if (!line) return "null";
      const auto target = lsp::target_at(a, Span{*line, at.col});
      return target ? answer(a, *target, text) : "null";
    });
  }

  lsp::TextOf texts() const {
    return [this](const fs::path& p) { return text_of(p); };
  }

  std::string definition(const JsonValue* params) {
    return at_target(
        params,
        [&](const lsp::Analysis& a, const lsp::Target& t, const std::string& text) -> std::string {
          auto loc = lsp::definition_of(a, t, texts());
          if (!loc) return "null";
          std::string file_text = text_of(loc->file);
          if (!a.files.empty() && loc->file == a.files.front()) {
            // The analysis may be of an older text: its line in the current one.
            const auto line = lsp::unchanged_line(text, a.text, loc->start.line);
            if (!line) return "null";
            loc->start.line = loc->end.line = *line;
            file_text = text;
          }
          JsonObject o;
          o.str("uri", lsp::uri_of(loc->file));
          o.raw("range", "{\"start\":" + lsp::position_json(file_text, loc->start) +
                             ",\"end\":" + lsp::position_json(file_text, loc->end) + "}");
          return o.text();
        });
  }

  std::string hover(const JsonValue* params) {
    return at_target(
        params,
        [&](const lsp::Analysis& a, const lsp::Target& t, const std::string&) -> std::string {
          auto shown = lsp::hover_text(a, t, texts());
          if (!shown) return "null";
          JsonObject contents;
          contents.str("kind", "markdown");
          contents.str("value", "```kelvo\n" + *shown + "\n```");
          JsonObject o;
          o.raw("contents", contents.text());
          return o.text();
        });
  }

  // Completion from the analysis of the current text; for a member after
  // a `.` that leaves the text unparsed, from the text without the `.`
  // (also when the document never parsed before); otherwise from the last
  // analysis, at the nearest line it knows.
  std::string completion(const JsonValue* params) {
    const fs::path path = document_path(params);
    const std::string text = document(params);
    // Plain variables, not a structured binding: the lambda below captures
    // them, which clang before 16 refuses for bindings.
    const std::pair<size_t, Span> position = position_in(text, params);
    const size_t cursor = position.first;
    const Span at = position.second;
    const lsp::Want want = lsp::wanted(text, cursor);
    analyse_once(path);
    std::string out = "null";
    on_interp_thread([&] {
      auto last = analyses_.find(key_of(path));
      if (last != analyses_.end() && last->second.text == text) {
        out = complete(last->second, want, at);
      } else if (auto repaired = want.dot ? without_dot(path, text, *want.dot, cursor)
                                          : std::nullopt) {
        out = complete(*repaired, want, at);
      } else if (last != analyses_.end()) {
        out = complete_stale(last->second, text, want, at);
      }
      return RunResult::success();
    });
    return out;
  }

  // The analysis of the document with the `.` at `dot` and the word typed
  // after it taken out, when that text loads.
  std::optional<lsp::Analysis> without_dot(const fs::path& path, std::string text, size_t dot,
                                           size_t cursor) const {
    text.erase(dot, cursor - dot);
    SourceOverlay overlay(docs_.begin(), docs_.end());
    overlay[key_of(path)] = std::move(text);
    return lsp::analyse(path, overlay, requires_main(path)).analysis;
  }

  static std::string complete(const lsp::Analysis& a, const lsp::Want& want, Span at) {
    if (!want.dot) return lsp::scope_items(a, at, want.partial);
    Type recv = lsp::receiver_before(a, *want.dot);
    if (recv.is(Type::Kind::Unknown))
      recv = lsp::receiver_named(a, word_before(a.text, *want.dot), at);
    return lsp::member_items(a, recv, want.partial);
  }

  // From an analysis of an older text: at the end of the last line before
  // the cursor that the older text has too, and a receiver known by name.
  static std::string complete_stale(const lsp::Analysis& a, const std::string& text,
                                    const lsp::Want& want, Span at) {
    Span known{0, 0};
    for (uint32_t line = at.line; line > 0 && known.line == 0; --line)
      if (auto old = lsp::unchanged_line(a.text, text, line))
        known = line == at.line ? Span{*old, at.col} : Span{*old, UINT32_MAX};
    if (known.line == 0) return "[]";
    if (!want.dot) return lsp::scope_items(a, known, want.partial);
    const Type recv = lsp::receiver_named(a, word_before(text, *want.dot), known);
    return lsp::member_items(a, recv, want.partial);
  }

  static std::string word_before(std::string_view text, size_t end) {
    size_t begin = end;
    auto word = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); };
    while (begin > 0 && word(text[begin - 1])) --begin;
    return std::string(text.substr(begin, end - begin));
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
  // Canonical path -> the last analysis of the program it is the entry
  // of; syntax trees are made and dropped on the interpreter thread.
  std::map<std::string, lsp::Analysis> analyses_;
  bool shutdown_ = false;
  bool exited_ = false;
};

}  // namespace

int lsp_command() {
  Server server;
  return server.run(stdin, stdout);
}

}  // namespace kelvo
