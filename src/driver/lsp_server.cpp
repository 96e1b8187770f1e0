#include "driver/lsp_server.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/fileio.h"
#include "base/json.h"
#include "base/json_value.h"
#include "base/oserror.h"
#include "base/utf8.h"
#include "driver/json_report.h"
#include "driver/lsp_actions.h"
#include "driver/lsp_analysis.h"
#include "driver/lsp_complete.h"
#include "driver/lsp_query.h"
#include "driver/lsp_refs.h"
#include "driver/lsp_signature.h"
#include "driver/lsp_symbols.h"
#include "driver/lsp_text.h"
#include "driver/lsp_tokens.h"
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
constexpr int kRequestFailed = -32803;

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
  explicit Server(bool disk) : disk_(disk) {}

  int run(lsp::Reader& in, std::FILE* out) {
    out_ = out;
    while (!exited_) {
      auto msg = in.next();
      if (!msg) {
        flush_quietly();  // what the last messages asked for is still published
        break;
      }
      if (msg->framed)
        handle(msg->body);
      else
        unframed(msg->body);
      // Checks wait until the client pauses, so a burst of opens and
      // edits is checked once.
      if (in.idle()) flush_quietly();
    }
    on_interp_thread([&] {
      analyses_.clear();
      return RunResult::success();
    });
    return shutdown_ && exited_ ? 0 : 1;
  }

 private:
  void send(const std::string& body) { lsp::write_message(out_, body); }

  void flush_quietly() {
    try {
      flush();
    } catch (...) {
      // A broken document leaves the others as they were.
    }
  }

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
      flush();
      reply(id_text, request(method->string, params));
    } catch (const RequestError& e) {
      fail(id_text, e.code, e.message);
    } catch (...) {
      fail(id_text, kInternalError, "internal error");
    }
  }

  // A request whose header block had no usable length gets an error, so
  // the client does not wait for it; anything else there is dropped.
  void unframed(const std::string& body) {
    auto msg = body.empty() ? std::nullopt : parse_json(body);
    const JsonValue* id = msg ? msg->get("id") : nullptr;
    if (id != nullptr && msg->get("method") != nullptr)
      fail(to_json(*id), kInvalidRequest, "message without a usable Content-Length header");
  }

  std::string request(const std::string& method, const JsonValue* params) {
    if (shutdown_) throw RequestError{kInvalidRequest, "the server is shutting down"};
    if (method == "initialize") {
      remember_roots(params);
      return capabilities();
    }
    if (method == "shutdown") {
      shutdown_ = true;
      return "null";
    }
    if (method == "textDocument/formatting") return formatting(document(params));
    if (method == "textDocument/documentSymbol") return lsp::document_symbols(document(params));
    if (method == "textDocument/definition") return definition(params);
    if (method == "textDocument/hover") return hover(params);
    if (method == "textDocument/completion") return completion(params);
    if (method == "textDocument/references") return references(params);
    if (method == "textDocument/semanticTokens/full") {
      const std::string text = document(params);
      const std::string out = with_analysis(document_path(params), [&](const lsp::Analysis& a) {
        return lsp::semantic_tokens(a, text);
      });
      return out == "null" ? R"({"data":[]})" : out;
    }
    if (method == "textDocument/foldingRange") return lsp::folding_ranges(document(params));
    if (method == "textDocument/codeAction") {
      const JsonValue* context = params ? params->get("context") : nullptr;
      const std::string text = document(params);
      return lsp::code_actions(params->get("textDocument")->get("uri")->str(), text,
                               context ? context->get("diagnostics") : nullptr);
    }
    if (method == "workspace/symbol") return workspace_symbols(params);
    if (method == "textDocument/signatureHelp") return signature_help(params);
    if (method == "textDocument/documentHighlight") return highlights(params);
    if (method == "textDocument/rename") return rename(params);
    if (method == "textDocument/prepareRename") return prepare_rename(params);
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
      else if (method == "textDocument/didClose") {
        // A document opened and closed in one burst still shows what its
        // text had, then has it cleared.
        flush();
        closed(params);
      }
    } catch (...) {
      // A notification has no answer; a broken one changes nothing.
    }
  }

  static std::string capabilities() {
    return R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":1},)"
           R"("documentFormattingProvider":true,"documentSymbolProvider":true,)"
           R"("definitionProvider":true,"hoverProvider":true,"referencesProvider":true,)"
           R"("documentHighlightProvider":true,"renameProvider":{"prepareProvider":true},)"
           R"("signatureHelpProvider":{"triggerCharacters":["(",","]},)"
           R"("foldingRangeProvider":true,"workspaceSymbolProvider":true,)"
           R"("codeActionProvider":{"codeActionKinds":["quickfix"]},)"
           R"("semanticTokensProvider":{"full":true,"legend":)" +
           std::string(lsp::kTokenLegend) +
           R"(},)"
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
    if (!disk_ || read_source_file(path.string(), text))
      throw RequestError{kInvalidParams, "document is not open: " + path.string()};
    return text;
  }

  void opened(const JsonValue* params) {
    const fs::path path = document_path(params);
    const std::string key = key_of(path);
    const JsonValue* text = params->get("textDocument")->get("text");
    std::string& doc = docs_[key];
    doc = text ? text->str() : std::string();
    std::string disk;
    const bool as_on_disk = disk_ && !read_source_file(key, disk) && disk == doc;
    // A file that a program already checked read it as it is on disk: its
    // problems are known and no program that reads it changes.
    if (as_on_disk && coverer_.count(key) && published_.count(key))
      return send_diagnostics(key, published_[key]);
    due_.insert(key);
    if (!as_on_disk) changed_.insert(key);
  }

  void changed(const JsonValue* params) {
    const fs::path path = document_path(params);
    const std::string key = key_of(path);
    std::string& text = docs_[key];
    const JsonValue* changes = params->get("contentChanges");
    if (changes == nullptr) return;
    for (const JsonValue& change : changes->items) apply(text, change);
    due_.insert(key);
    changed_.insert(key);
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
    const std::string key = key_of(path);
    auto doc = docs_.find(key);
    if (doc == docs_.end()) return;
    const std::string text = std::move(doc->second);
    docs_.erase(doc);
    on_interp_thread([&] {
      analyses_.erase(key);
      return RunResult::success();
    });
    std::erase_if(coverer_, [&](const auto& c) { return c.second == key; });
    due_.erase(key);
    // What is on disk is what the program now is; a document that was
    // never saved, or was deleted, leaves no problems behind.
    std::string disk;
    if (!disk_ || !metadata_ok(key)) {
      published_.erase(key);
      send_diagnostics(key, "");
      changed_.insert(key);
    } else if (read_source_file(key, disk) || disk != text) {
      due_.insert(key);
      changed_.insert(key);
    }
  }

  // The text positions of `path` are counted in: the open buffer or the file.
  std::string text_of(const fs::path& path) const {
    if (auto it = docs_.find(path.string()); it != docs_.end()) return it->second;
    std::string text;
    if (disk_) read_source_file(path.string(), text);
    return text;
  }

  // Appends one Diagnostic object to `out`. Written out by hand: a file may
  // have tens of thousands of them, and only the message needs escaping.
  static void append_diagnostic(std::string& out, const Diag& d, const lsp::Lines& lines) {
    const Span at = d.span.value_or(Span{1, 1});
    const Span end = d.span ? lines.token_end(at) : at;
    auto number = [&out](long long n) {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
    };
    out += "{\"range\":{\"start\":{\"line\":";
    number(at.line == 0 ? 0 : at.line - 1);
    out += ",\"character\":";
    number(lines.character(at));
    out += "},\"end\":{\"line\":";
    number(end.line == 0 ? 0 : end.line - 1);
    out += ",\"character\":";
    number(lines.character(end));
    out += "}},\"severity\":1,\"source\":\"kelvo\",\"message\":";
    const bool plain = std::all_of(d.message.begin(), d.message.end(), [](char c) {
      return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      out += '"';
      out += d.message;
      out += '"';
    } else {
      out += json_string(d.message);
    }
    out += '}';
  }

  void send_diagnostics(const std::string& file, const std::string& list) {
    notify("textDocument/publishDiagnostics",
           "{\"uri\":" + json_string(lsp::uri_of(file)) + ",\"diagnostics\":[" + list + "]}");
  }

  // Checks the program of `path` and publishes the diagnostics of each of
  // its files; returns those files. Each file's text is read and indexed
  // once, however many diagnostics it has.
  std::vector<fs::path> publish(const fs::path& path) {
    std::vector<Diag> diags;
    std::vector<fs::path> files;
    check(path, diags, files);
    const std::string entry = key_of(path);
    std::map<std::string, std::vector<const Diag*>> by_file;
    by_file[entry];
    for (const fs::path& f : files) by_file[f.string()];
    for (const Diag& d : diags) {
      const fs::path* source = d.file ? source_path(*d.file, files) : nullptr;
      by_file[source ? source->string() : entry].push_back(&d);
    }
    for (const auto& [file, list] : by_file) {
      std::string body;
      if (!list.empty()) {
        const std::string text = text_of(file);
        const lsp::Lines lines(text);
        for (const Diag* d : list) {
          if (!body.empty()) body += ',';
          append_diagnostic(body, *d, lines);
        }
      }
      coverer_[file] = entry;
      send_diagnostics(file, body);
      published_[file] = std::move(body);
    }
    return files;
  }

  // The files a document imports, by canonical path, as far as its text
  // shows; only used to order the checks.
  std::vector<std::string> imports_of(const std::string& key) const {
    std::vector<std::string> out;
    auto tokens = lex(text_of(key));
    if (!std::holds_alternative<Tokens>(tokens)) return out;
    const Tokens& t = std::get<Tokens>(tokens);
    const fs::path dir = fs::path(key).parent_path();
    for (size_t i = 1; i < t.size(); ++i)
      if (t[i].tok.kind == Token::Str && t[i - 1].tok.kind == Token::Import &&
          t[i].tok.text.ends_with(".kel"))
        out.push_back(key_of(dir / t[i].tok.text));
    return out;
  }

  // The checks the documents opened, changed and closed since the last
  // call ask for, made together. Every open document whose program reads a
  // changed file is checked again, but a document that the check of
  // another program already covered is not checked on its own: the
  // documents no other one imports go first, so opening a whole chain of
  // imports costs one check of it, not one per file.
  void flush() {
    if (due_.empty() && changed_.empty()) return;
    std::set<std::string> work = std::move(due_);
    std::set<std::string> imported;
    for (const auto& [entry, a] : analyses_) {
      const bool stale = std::any_of(a.files.begin(), a.files.end(), [&](const fs::path& f) {
        return changed_.count(f.string()) > 0;
      });
      if (!stale) continue;
      stale_.insert(entry);
      if (!docs_.count(entry)) continue;
      work.insert(entry);
      for (const fs::path& f : a.files)
        if (f.string() != entry) imported.insert(f.string());
    }
    due_.clear();
    changed_.clear();
    for (const std::string& w : work)
      for (std::string& i : imports_of(w)) imported.insert(std::move(i));
    std::vector<std::string> order;
    for (const std::string& w : work)
      if (!imported.count(w)) order.push_back(w);
    for (const std::string& w : work)
      if (imported.count(w)) order.push_back(w);
    std::set<std::string> covered;
    for (const std::string& w : order) {
      if (covered.count(w)) continue;
      covered.insert(w);
      for (const fs::path& f : publish(w)) covered.insert(f.string());
    }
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
    stale_.erase(key_of(path));
  }

  // Checks the document when the server has no fresh analysis of it.
  void analyse_once(const fs::path& path) {
    const std::string key = key_of(path);
    if (analyses_.count(key) && !stale_.count(key)) return;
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

  // The occurrences of what is at the params' position, each as the
  // protocol's Location (with the file's URI) through `each`; the
  // document's own places are moved to its current text, and dropped on
  // lines edited since its last check.
  template <class F>
  std::string with_occurrences(const JsonValue* params, F each) {
    return at_target(
        params,
        [&](const lsp::Analysis& a, const lsp::Target& t, const std::string& text) -> std::string {
          const auto found = lsp::occurrences(a, t);
          std::map<uint32_t, std::unique_ptr<lsp::Lines>> lines;
          std::vector<std::pair<std::string, std::string>> out;  // uri, range
          for (const lsp::Occurrence& o : found) {
            Span at = o.at;
            std::string_view file_text = a.source(o.file).text;
            if (o.file == 0) {
              const auto line = lsp::unchanged_line(text, a.text, at.line);
              if (!line) continue;
              at.line = *line;
              file_text = text;
            }
            auto& l = lines[o.file];
            if (!l) l = std::make_unique<lsp::Lines>(file_text);
            out.emplace_back(lsp::uri_of(a.files[o.file]),
                             "{\"start\":" + l->position_json(at) +
                                 ",\"end\":" + l->position_json(l->token_end(at)) + "}");
          }
          return each(a, t, found, out);
        });
  }

  std::string signature_help(const JsonValue* params) {
    const fs::path path = document_path(params);
    const std::string text = document(params);
    const size_t cursor = position_in(text, params).first;
    return with_analysis(path, [&](const lsp::Analysis& a) {
      return lsp::signature_help(a, text, cursor, texts());
    });
  }

  // The workspace's folders, from the rootUri or the workspaceFolders of
  // the initialize request.
  void remember_roots(const JsonValue* params) {
    if (params == nullptr) return;
    auto add = [&](const JsonValue* uri) {
      if (!uri || uri->kind != JsonValue::Kind::String) return;
      if (auto path = lsp::path_of(uri->string); path && disk_) roots_.push_back(*path);
    };
    if (const JsonValue* folders = params->get("workspaceFolders"))
      for (const JsonValue& f : folders->items) add(f.get("uri"));
    if (roots_.empty()) add(params->get("rootUri"));
  }

  // The functions and structs of the workspace's .kel files (the open
  // documents as the editor has them) whose names hold the query.
  std::string workspace_symbols(const JsonValue* params) {
    const JsonValue* q = params ? params->get("query") : nullptr;
    const std::string query = q && q->kind == JsonValue::Kind::String ? q->string : "";
    std::set<std::string> files;
    for (const auto& [key, text] : docs_) files.insert(key);
    constexpr size_t kMaxFiles = 20000;
    for (const fs::path& root : roots_) {
      std::error_code ec;
      fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::recursive_directory_iterator() && files.size() < kMaxFiles;
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && (name.starts_with(".") || name == "node_modules")) {
          it.disable_recursion_pending();
          continue;
        }
        if (name.ends_with(".kel") && it->is_regular_file(ec)) files.insert(key_of(it->path()));
      }
    }
    std::string out;
    for (const std::string& file : files)
      out += lsp::matching_symbols(text_of(file), lsp::uri_of(file),
                                   utf8::sanitize(fs::path(file).stem().string()), query);
    if (!out.empty()) out.pop_back();
    return "[" + out + "]";
  }

  std::string references(const JsonValue* params) {
    const JsonValue* context = params ? params->get("context") : nullptr;
    const JsonValue* include = context ? context->get("includeDeclaration") : nullptr;
    const bool declarations =
        include == nullptr || include->kind != JsonValue::Kind::Bool || include->boolean;
    return with_occurrences(
        params, [&](const lsp::Analysis&, const lsp::Target&,
                    const std::vector<lsp::Occurrence>& found, const auto& places) {
          std::string out;
          for (size_t i = 0; i < places.size(); ++i) {
            if (!declarations && found[i].declaration) continue;
            out += (out.empty() ? "{\"uri\":" : ",{\"uri\":") + json_string(places[i].first) +
                   ",\"range\":" + places[i].second + "}";
          }
          return "[" + out + "]";
        });
  }

  std::string highlights(const JsonValue* params) {
    const std::string uri = lsp::uri_of(key_of(document_path(params)));
    return with_occurrences(
        params, [&](const lsp::Analysis&, const lsp::Target&,
                    const std::vector<lsp::Occurrence>& found, const auto& places) {
          std::string out;
          for (size_t i = 0; i < places.size(); ++i)
            if (places[i].first == uri)
              out += std::string(out.empty() ? "" : ",") + "{\"range\":" + places[i].second +
                     ",\"kind\":" + (found[i].declaration ? "3" : "2") + "}";
          return "[" + out + "]";
        });
  }

  std::string rename(const JsonValue* params) {
    const JsonValue* name = params ? params->get("newName") : nullptr;
    if (name == nullptr || name->kind != JsonValue::Kind::String)
      throw RequestError{kInvalidParams, "no newName"};
    // The answer is made on the interpreter's thread, which no exception
    // may leave: a refusal is carried out of it.
    std::string refused = "only names declared in the program can be renamed";
    const std::string result = with_occurrences(
        params, [&](const lsp::Analysis& a, const lsp::Target& t,
                    const std::vector<lsp::Occurrence>& found, const auto& places) {
          if (auto why = lsp::rename_refusal(a, t, found, name->string)) {
            refused = *why;
            return std::string("null");
          }
          if (places.size() != found.size()) {
            refused = "the document changed since it was last checked";
            return std::string("null");
          }
          std::map<std::string, std::string> edits;
          for (const auto& [uri, range] : places) {
            std::string& list = edits[uri];
            list += (list.empty() ? "" : ",") + std::string("{\"range\":") + range +
                    ",\"newText\":" + json_string(name->string) + "}";
          }
          std::string changes;
          for (const auto& [uri, list] : edits)
            changes += (changes.empty() ? "" : ",") + json_string(uri) + ":[" + list + "]";
          return "{\"changes\":{" + changes + "}}";
        });
    if (result == "null") throw RequestError{kRequestFailed, refused};
    return result;
  }

  // The name under the cursor when it can be renamed.
  std::string prepare_rename(const JsonValue* params) {
    const std::string uri = lsp::uri_of(key_of(document_path(params)));
    const Span cursor = position_in(document(params), params).second;
    return with_occurrences(
        params,
        [&](const lsp::Analysis&, const lsp::Target& t, const std::vector<lsp::Occurrence>& found,
            const auto& places) -> std::string {
          for (size_t i = 0; i < places.size(); ++i)
            if (places[i].first == uri && found[i].at.line == cursor.line &&
                found[i].at.col <= cursor.col)
              return "{\"range\":" + places[i].second + ",\"placeholder\":" + json_string(t.name) +
                     "}";
          return "null";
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
    if (want.quiet) return "[]";
    analyse_once(path);
    std::string out = "null";
    on_interp_thread([&] {
      auto last = analyses_.find(key_of(path));
      if (last != analyses_.end() && last->second.text == text) {
        out = complete(last->second, want, at);
      } else if (auto repaired =
                     want.dot ? without_dot(path, text, *want.dot, cursor) : std::nullopt) {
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
    if (!want.dot) return lsp::scope_items(a, at, want.partial, want.statement_start);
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
    if (!want.dot) return lsp::scope_items(a, known, want.partial, want.statement_start);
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
  // Documents whose own diagnostics are due, and files whose text the
  // programs checked before did not see; both wait for `flush`.
  std::set<std::string> due_, changed_;
  // Entries whose analysis predates a change to one of its files: checked
  // again before it answers a request.
  std::set<std::string> stale_;
  // File -> the entry whose check last published its diagnostics, and
  // those diagnostics (the body of the array).
  std::map<std::string, std::string> coverer_, published_;
  std::vector<fs::path> roots_;  // the workspace's folders
  const bool disk_;
  bool shutdown_ = false;
  bool exited_ = false;
};

}  // namespace

int lsp_command() {
  lsp::Reader in(0);
  return lsp_serve(in, stdout, true);
}

int lsp_serve(lsp::Reader& in, std::FILE* out, bool disk) {
  Server server(disk);
  return server.run(in, out);
}

}  // namespace kelvo
