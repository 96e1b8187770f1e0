// Each fix is a plain edit of the text at the diagnostic's position, which
// is where its statement starts: the fixes read the statement's line and
// never need the check's record, so they work on the text being typed.
#include "driver/lsp_actions.h"

#include <vector>

#include "base/json.h"
#include "driver/lsp_text.h"

namespace kelvo::lsp {

namespace {

// Replaces the bytes from `from` up to but not including `to`; equal offsets make it a pure
// insertion.
struct Edit {
  size_t from, to;  // byte offsets of the document
  std::string text;
};

// Holds references only, so both strings must outlive it.
struct Doc {
  const std::string& uri;
  const std::string& text;
};

std::string edit_json(const Doc& doc, const Edit& e) {
  // Edits are made in byte offsets and turned into the protocol's positions only here, against the
  // unedited text.
  const Span from = span_of(doc.text, e.from), to = span_of(doc.text, e.to);
  JsonObject o;
  o.raw("range", "{\"start\":" + position_json(doc.text, from) +
                     ",\"end\":" + position_json(doc.text, to) + "}");
  o.str("newText", e.text);
  return o.text();
}

std::string action_json(const Doc& doc, const std::string& title, const JsonValue& diagnostic,
                        const std::vector<Edit>& edits) {
  std::string list;
  for (const Edit& e : edits) list += (list.empty() ? "" : ",") + edit_json(doc, e);
  JsonObject o;
  o.str("title", title).str("kind", "quickfix");
  // The diagnostic is sent back with the action so that the client can tie the fix to the problem
  // it solves.
  o.raw("diagnostics", "[" + to_json(diagnostic) + "]");
  o.raw("edit", "{\"changes\":{" + json_string(doc.uri) + ":[" + list + "]}}");
  return o.text();
}

bool word_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The line around byte offset `at`: its start and end.
std::pair<size_t, size_t> line_around(const std::string& text, size_t at) {
  // The search starts one byte before `at`, so an offset on a line feed belongs to the line it
  // ends. In "ab\ncd", offset 2 gives 0 to 2 and offset 4 gives 3 to 5.
  const size_t start = at == 0 ? 0 : text.rfind('\n', at - 1);
  const size_t begin = start == std::string::npos || at == 0 ? 0 : start + 1;
  const size_t end = text.find('\n', at);
  return {begin, end == std::string::npos ? text.size() : end};
}

// `v := f()` or `f()` left with its error unhandled.
void error_fixes(const Doc& doc, size_t at, const JsonValue& d, std::vector<std::string>& out) {
  const auto [begin, end] = line_around(doc.text, at);
  const std::string_view line = std::string_view(doc.text).substr(at, end - at);
  const size_t define = line.find(":=");
  // A `:=` after an opening parenthesis lies inside the call and is not the statement's own, so
  // such a line is treated as a bare call.
  if (define != std::string_view::npos &&
      line.substr(0, define).find('(') == std::string_view::npos) {
    // For `v := f()` at offset 0, `names_end` moves back from 2 to 1 and `value` moves on from 4
    // to 5, so the two fixes give `v, err := f()` and `v := check f()`.
    size_t names_end = at + define;
    while (names_end > at && doc.text[names_end - 1] == ' ') --names_end;
    size_t value = at + define + 2;
    while (value < end && doc.text[value] == ' ') ++value;
    out.push_back(action_json(doc, "Bind the error: add err to the names", d,
                              {Edit{names_end, names_end, ", err"}}));
    out.push_back(
        action_json(doc, "Propagate the error with check", d, {Edit{value, value, "check "}}));
    return;
  }
  const std::string message = d.get("message") ? d.get("message")->str() : "";
  // The hint in the diagnostic's message is the only sign of how many results the call has. A
  // message that is missing, or that also offers the single form, gets the single form.
  const bool several = message.find("(v, err := ...)") != std::string::npos &&
                       message.find("(err := ...)") == std::string::npos;
  out.push_back(action_json(doc, "Propagate the error with check", d, {Edit{at, at, "check "}}));
  out.push_back(
      action_json(doc, several ? "Bind the results: v, err := ..." : "Bind the error: err := ...",
                  d, {Edit{at, at, several ? "v, err := " : "err := "}}));
}

// `x.f` or `x.m()` on an option `x`: the statement's line inside
// `if x != none { }`.
void none_fix(const Doc& doc, size_t dot, const JsonValue& d, std::vector<std::string>& out) {
  // Steps back over the word before the dot to find the option's name.
  size_t name = dot;
  while (name > 0 && word_char(doc.text[name - 1])) --name;
  // Only a plain name can be repeated in the condition. In `f().x` no word stands before the dot,
  // and in `a.b.x` the word `b` follows another dot, so neither gets a fix.
  if (name == dot || (name > 0 && doc.text[name - 1] == '.')) return;
  const std::string receiver = doc.text.substr(name, dot - name);
  const auto [begin, end] = line_around(doc.text, dot);
  size_t indent_end = begin;
  // The edit starts after the indentation, which stays in place before `if`; the lines that follow
  // need their own copy of it. An indented `g(x.f)` moves four spaces deeper, and the closing
  // brace lines up with the `if`.
  while (indent_end < end && (doc.text[indent_end] == ' ' || doc.text[indent_end] == '\t'))
    ++indent_end;
  const std::string indent = doc.text.substr(begin, indent_end - begin);
  const std::string body = doc.text.substr(indent_end, end - indent_end);
  const std::string wrapped =
      "if " + receiver + " != none {\n" + indent + "    " + body + "\n" + indent + "}";
  out.push_back(action_json(doc, "Check " + receiver + " for none first", d,
                            {Edit{indent_end, end, wrapped}}));
}

}  // namespace

std::string code_actions(const std::string& uri, const std::string& text,
                         const JsonValue* diagnostics) {
  const Doc doc{uri, text};
  std::vector<std::string> out;
  // A null list gives an empty array, as does one in which no diagnostic has a fix.
  if (diagnostics)
    for (const JsonValue& d : diagnostics->items) {
      const JsonValue* message = d.get("message");
      const JsonValue* range = d.get("range");
      const JsonValue* start = range ? range->get("start") : nullptr;
      // An entry without a message or a full start position is skipped, and the rest still get
      // their fixes.
      if (!message || !start || !start->get("line") || !start->get("character")) continue;
      const std::string m = message->str();
      const size_t at =
          offset_of(text, start->get("line")->integer(), start->get("character")->integer());
      // The fixes are chosen by how the message begins, so these texts must change together with
      // the checker's wording. The none fix also needs a dot at the position, since it reads the
      // option's name backwards from there.
      if (m.starts_with("error result must be handled"))
        error_fixes(doc, at, d, out);
      else if (m.starts_with("value might be none") && at < text.size() && text[at] == '.')
        none_fix(doc, at, d, out);
    }
  std::string list;
  for (const std::string& a : out) list += (list.empty() ? "" : ",") + a;
  return "[" + list + "]";
}

}  // namespace kelvo::lsp
