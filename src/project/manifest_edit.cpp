/*
 * Changes one dependency entry by splicing text, treating the manifest as lines rather than a
 * parsed document. Small scanners recognise headers, keys and the extent of a value on one line;
 * the editor uses them to find the py-deps section and then inserts a line or replaces a span.
 * Where a scanner cannot tell where a value ends, the edit gives up with an empty result instead
 * of guessing.
 */
#include "project/manifest_edit.h"

#include <cctype>
#include <vector>

#include "project/scaffold.h"

namespace kelvo {

namespace {

// Offsets into the whole text, `end` exclusive.
struct Line {
  size_t start, end;  // the line without its line ending
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    // A carriage return is left out of the line: "a\r\nb" gives {0, 1} and {3, 4}. A final newline
    // adds no empty line after it.
    size_t end = stop > at && text[stop - 1] == '\r' ? stop - 1 : stop;
    lines.push_back({at, end});
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return lines;
}

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool bare_key_char(char c) {
  // The cast matters because `isalnum` is undefined for a negative char, which a UTF-8 byte can
  // be.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The end of the quoted string starting at `i` (just past its closing
// quote), or npos when it does not close on this line or is a multi-line
// string.
size_t string_end(std::string_view s, size_t i) {
  const char q = s[i];
  if (s.substr(i, 3) == std::string(3, q)) return std::string_view::npos;
  for (size_t j = i + 1; j < s.size(); ++j) {
    // Only double-quoted strings have escapes, so in "a\"b" the inner quote is stepped over, while
    // in a single-quoted string a backslash is an ordinary character.
    if (q == '"' && s[j] == '\\') {
      ++j;
    } else if (s[j] == q) {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// One key (bare or quoted, escapes other than \" and \\ left as written)
// starting at `i`; its text and the position after it.
std::optional<std::pair<std::string, size_t>> read_key(std::string_view s, size_t i) {
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    size_t end = string_end(s, i);
    if (end == std::string_view::npos) return std::nullopt;
    std::string key;
    // `end` is just past the closing quote, so the loop stops before that quote and s[j + 1] stays
    // inside the string.
    for (size_t j = i + 1; j + 1 < end; ++j) {
      if (s[i] == '"' && s[j] == '\\' && (s[j + 1] == '"' || s[j + 1] == '\\')) ++j;
      key += s[j];
    }
    return std::pair{key, end};
  }
  size_t j = i;
  while (j < s.size() && bare_key_char(s[j])) ++j;
  if (j == i) return std::nullopt;
  return std::pair{std::string(s.substr(i, j - i)), j};
}

// The dotted name of a table header line, or nothing when the line is
// not a header. An array-of-tables header yields an empty path.
std::optional<std::vector<std::string>> header_of(std::string_view line) {
  size_t i = skip_space(line, 0);
  if (i >= line.size() || line[i] != '[') return std::nullopt;
  // An empty path equals no section asked for, yet still counts as a header, so it ends the
  // section before it. Headers that cannot be read are treated the same way.
  if (i + 1 < line.size() && line[i + 1] == '[') return std::vector<std::string>{};
  std::vector<std::string> path;
  i = skip_space(line, i + 1);
  for (;;) {
    auto key = read_key(line, i);
    if (!key) return std::vector<std::string>{};
    path.push_back(key->first);
    i = skip_space(line, key->second);
    if (i < line.size() && line[i] == '.') {
      i = skip_space(line, i + 1);
      continue;
    }
    return i < line.size() && line[i] == ']' ? path : std::vector<std::string>{};
  }
}

// Where the value of `key = value` starts on this line, when the line
// assigns exactly that (undotted) key.
std::optional<size_t> value_of(std::string_view line, std::string_view key) {
  auto k = read_key(line, skip_space(line, 0));
  if (!k || k->first != key) return std::nullopt;
  size_t i = skip_space(line, k->second);
  // A dotted key fails here: in `a.b = 1` the key read is `a`, and a dot follows it instead of the
  // equals sign.
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  return skip_space(line, i + 1);
}

// The end of a single-line value starting at `i`: a string, an inline
// table, or a plain word; npos when it may go on past this line.
size_t value_end(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"' || s[i] == '\'') return string_end(s, i);
  if (s[i] == '[') return std::string_view::npos;
  if (s[i] == '{') {
    for (size_t j = i + 1; j < s.size(); ++j) {
      // Strings are skipped whole, so a brace inside quotes does not close the table.
      if (s[j] == '"' || s[j] == '\'') {
        j = string_end(s, j);
        if (j == std::string_view::npos) return j;
        // `string_end` points past the quote; stepping back one lets the loop's own increment land
        // exactly there.
        --j;
      } else if (s[j] == '}') {
        return j + 1;
      }
    }
    return std::string_view::npos;
  }
  // A plain word runs to a comment or the line's end, less trailing blanks: for `3 # x` the end is
  // just after the 3.
  size_t j = i;
  while (j < s.size() && s[j] != '#') ++j;
  while (j > i && (s[j - 1] == ' ' || s[j - 1] == '\t')) --j;
  return j;
}

bool is_quiet(std::string_view line) {
  size_t i = skip_space(line, 0);
  return i == line.size() || line[i] == '#';
}

// `version_token` is already quoted TOML and goes in as it stands. `dep.module` must be set.
std::string inline_dep(const PyDep& dep, const std::string& version_token) {
  return "{ module = " + toml_basic_string(*dep.module) + ", version = " + version_token + " }";
}

// Holds a view of the text, which must outlive it. Each edit returns a new string and leaves the
// text and line table unchanged, so one editor does not accumulate edits.
class Editor {
 public:
  explicit Editor(std::string_view text) : text_(text), lines_(split_lines(text)) {
    // A single CRLF anywhere makes inserted lines end in CRLF too.
    eol_ = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  }

  std::optional<std::string> declare(std::string_view name, const PyDep& dep) {
    std::string entry = toml_key(name) + " = " +
                        (dep.module ? inline_dep(dep, toml_basic_string(dep.version))
                                    : toml_basic_string(dep.version));
    auto [head, stop] = section({"py-deps"});
    // Without a `[py-deps]` header the table is appended at the end, after closing an unfinished
    // last line and leaving a blank one.
    if (head == npos) {
      std::string out(text_);
      if (!out.empty() && out.back() != '\n') out += eol_;
      if (!out.empty()) out += eol_;
      return out + "[py-deps]" + eol_ + entry + eol_;
    }
    // The entry goes after the last line with content, so blank lines and comments that lead up to
    // the next header stay next to it. In an empty section it goes right under the header.
    size_t after = head;
    for (size_t i = head + 1; i < stop; ++i)
      if (!is_quiet(line(i))) after = i;
    return insert_after(after, entry);
  }

  // Looks for the entry as a line in `[py-deps]` first, then as a `[py-deps.name]` table. Empty
  // when neither form is found or the value may continue on another line.
  std::optional<std::string> set_module(std::string_view name, const PyDep& dep) {
    auto [head, stop] = section({"py-deps"});
    // When head is npos, head + 1 wraps to 0; the test in the condition keeps the loop from
    // running.
    for (size_t i = head + 1; head != npos && i < stop; ++i) {
      auto at = value_of(line(i), name);
      if (!at) continue;
      size_t end = value_end(line(i), *at);
      if (end == npos) return std::nullopt;
      std::string_view value = line(i).substr(*at, end - *at);
      // A version already written as a string keeps its own quoting: `pyyaml = '>=6'` becomes
      // `pyyaml = { module = "yaml", version = '>=6' }`. Otherwise the version comes from `dep`.
      std::string token = value.empty() || (value[0] != '"' && value[0] != '\'')
                              ? toml_basic_string(dep.version)
                              : std::string(value);
      return replace(i, *at, end, inline_dep(dep, token));
    }
    auto [sub, sub_stop] = section({"py-deps", std::string(name)});
    if (sub == npos) return std::nullopt;
    std::string module = toml_basic_string(*dep.module);
    for (size_t i = sub + 1; i < sub_stop; ++i) {
      auto at = value_of(line(i), "module");
      if (!at) continue;
      size_t end = value_end(line(i), *at);
      if (end == npos) return std::nullopt;
      return replace(i, *at, end, module);
    }
    // The subtable has no module line yet, so one goes directly under its header; its other lines
    // stay untouched.
    return insert_after(sub, "module = " + module);
  }

 private:
  static constexpr size_t npos = std::string_view::npos;

  std::string_view line(size_t i) const {
    return text_.substr(lines_[i].start, lines_[i].end - lines_[i].start);
  }

  // The header line of the table and the line of the next header.
  std::pair<size_t, size_t> section(const std::vector<std::string>& path) const {
    size_t head = npos;
    for (size_t i = 0; i < lines_.size(); ++i) {
      auto h = header_of(line(i));
      if (!h) continue;
      // The next header of whatever name closes the section, subtables of the same table included.
      if (head != npos) return {head, i};
      if (*h == path) head = i;
    }
    return {head, lines_.size()};
  }

  std::string insert_after(size_t i, const std::string& entry) const {
    size_t at = lines_[i].end;
    std::string out(text_.substr(0, at));
    std::string_view rest = text_.substr(at);
    size_t nl = rest.find('\n');
    // The last line has no newline to insert behind, so one is added before the entry.
    if (nl == npos) return out + std::string(rest) + eol_ + entry + eol_;
    return out + std::string(rest.substr(0, nl + 1)) + entry + eol_ +
           std::string(rest.substr(nl + 1));
  }

  // `from` and `to` count from the start of line `i`, not of the text.
  std::string replace(size_t i, size_t from, size_t to, const std::string& with) const {
    size_t base = lines_[i].start;
    return std::string(text_.substr(0, base + from)) + with + std::string(text_.substr(base + to));
  }

  std::string_view text_;
  std::vector<Line> lines_;
  std::string eol_;
};

}  // namespace

std::optional<std::string> edit_py_dep(std::string_view text, std::string_view name,
                                       const std::optional<PyDep>& before, const PyDep& dep) {
  // An undeclared entry never equals `dep`, so this returns early only for a declared one that
  // already matches.
  if (before == dep) return std::string(text);
  Editor editor(text);
  if (!before) return editor.declare(name, dep);
  // A declared entry that differs must come with a module, since `set_module` dereferences it.
  return editor.set_module(name, dep);
}

}  // namespace kelvo
