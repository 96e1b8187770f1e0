// Entries of the index are its third-level headings, each naming one message
// in backticks with {} for the parts that change. A pasted text is matched
// three ways, best first: it is the whole message with the parts filled in;
// it contains such a message (a whole line with its file and position); it
// is a piece of a message's fixed text. Only the best kind of match found is
// shown, so a full message names its one entry while a fragment shared by
// several messages shows them all.
#include "driver/explain.h"

#include <cstdio>

namespace kelvo {

namespace {

struct Entry {
  std::string_view message;  // the template between the heading's backticks
  std::string_view text;     // from the heading to the next heading
};

std::vector<Entry> entries(std::string_view index) {
  std::vector<Entry> out;
  size_t at = 0;
  while ((at = index.find("\n### `", at)) != std::string_view::npos) {
    const size_t start = at + 1;
    const size_t open = start + 5;
    const size_t close = index.find("`\n", open);
    if (close == std::string_view::npos) break;
    size_t end = start;
    for (;;) {
      end = index.find("\n#", end + 1);
      if (end == std::string_view::npos) {
        end = index.size();
        break;
      }
      if (index.substr(end + 1, 3) == "## " || index.substr(end + 1, 4) == "### ") break;
    }
    out.push_back({index.substr(open, close - open), index.substr(start, end - start)});
    at = close;
  }
  return out;
}

// Whether `text` is `pattern` with each {} standing for any text; the
// usual two-pointer wildcard match, backtracking to the last {} only.
bool matches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (pattern.substr(p, 2) == "{}") {
      star = p;
      p += 2;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 2;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (pattern.substr(p, 2) == "{}") p += 2;
  return p == pattern.size();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A pasted line may start with "error: " and a position, "FILE:LINE:COL: "
// or "LINE:COL: ", none of which belongs to the message.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view strip_prefix(std::string_view q) {
  q = trim(q);
  if (q.starts_with("error: ")) q.remove_prefix(7);
  const size_t colon = q.find(": ");
  if (colon == std::string_view::npos) return q;
  const std::string_view head = q.substr(0, colon);
  const size_t c2 = head.rfind(':');
  if (c2 == std::string_view::npos) return q;
  const std::string_view rest = head.substr(0, c2);
  const size_t c1 = rest.rfind(':');
  const std::string_view line = c1 == std::string_view::npos ? rest : rest.substr(c1 + 1);
  return all_digits(head.substr(c2 + 1)) && all_digits(line) ? q.substr(colon + 2) : q;
}

int score(std::string_view message, std::string_view query) {
  if (matches(message, query)) return 3;
  if (matches("{}" + std::string(message) + "{}", query)) return 2;
  if (message.find(query) != std::string_view::npos) return 1;
  return 0;
}

// Terminal text of an entry: fences dropped, code indented by four spaces.
std::string render(std::string_view text) {
  std::string out;
  bool in_code = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.starts_with("```")) {
      in_code = !in_code;
      continue;
    }
    if (in_code) out += "    ";
    out += line;
    out += '\n';
  }
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> explain(std::string_view index, std::string_view query) {
  const std::string_view q = strip_prefix(query);
  std::vector<std::string> out;
  if (q.empty()) return out;
  int best = 0;
  for (const Entry& e : entries(index)) {
    const int s = score(e.message, q);
    if (s == 0 || s < best) continue;
    if (s > best) out.clear();
    best = s;
    out.push_back(render(e.text));
  }
  return out;
}

int explain_command(const std::vector<std::string>& words) {
  std::string query;
  for (const std::string& w : words) query += (query.empty() ? "" : " ") + w;
  const std::vector<std::string> found = explain(errors_index(), query);
  if (found.empty()) {
    std::fprintf(stderr, "error: no diagnostic in the index matches %s\n", query.c_str());
    return 1;
  }
  for (size_t i = 0; i < found.size(); ++i) std::printf("%s%s", i ? "\n" : "", found[i].c_str());
  return 0;
}

}  // namespace kelvo
