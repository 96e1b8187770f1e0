// The printer: declarations and their separation, comments, blank lines,
// blocks and statements. Expressions, types and lists are in
// printer_expr.cpp.
#include "format/printer.h"

#include <algorithm>

#include "format/literals.h"
#include "format/printer_state.h"
#include "syntax/parser.h"

namespace kelvo {

namespace {

// At most one line break at the end, and always one.
void normalise_end(std::string& out) {
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
    out.pop_back();
  if (out.empty() || out.back() != '\n') out += '\n';
}

// A line of a file written with CRLF line ends still holds its CR; the
// printer ends every line with LF alone, so the CR goes too, and so do any
// stray CRs before it: left there, the next run would take the last of
// them for a line end of its own and drop it, and output formatted again
// would change.
std::string_view without_cr(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The lexer skips a first "#!" line; it is part of the file all the same.
std::string_view first_line_kept(std::string_view text) {
  if (!text.starts_with("#!")) return {};
  return without_cr(text.substr(0, text.find('\n')));
}

}  // namespace

std::variant<std::string, Diag> fmt_source(std::string_view text) {
  auto lexed = lex_trivia(text);
  if (auto* d = std::get_if<Diag>(&lexed)) return std::move(*d);
  LexResult& lr = std::get<LexResult>(lexed);
  auto parsed = parse_tokens(lr.tokens);
  if (auto* d = std::get_if<Diag>(&parsed)) return std::move(*d);
  const TokenLines lines(lr.tokens);

  std::string out;
  out.reserve(text.size() + text.size() / 4 + 16);
  Printer printer(lr.trivia, lines, out);
  if (std::string_view kept = first_line_kept(text); !kept.empty()) {
    out += kept;
    out += '\n';
    printer.skip_first_line();
  }
  printer.program(std::get<Program>(parsed));
  normalise_end(out);
  return out;
}

// ---- comments and blank lines ----

bool Printer::blank_between(uint32_t after, uint32_t before) const {
  const auto& blanks = trivia_.blank_lines;
  auto it = std::upper_bound(blanks.begin(), blanks.end(), after);
  return it != blanks.end() && *it < before;
}

// Prints every comment before `line` on lines of its own, keeping a blank
// line in front of each that had one, except the first when `first` is set
// (what precedes it already decided the spacing). Returns whether any was
// printed.
bool Printer::flush_comments_before(uint32_t line, bool first) {
  const auto& comments = trivia_.comments;
  bool any = false;
  while (next_comment_ < comments.size() && comments[next_comment_].line < line) {
    const Comment& c = comments[next_comment_++];
    if (!first && blank_between(last_line_, c.line)) out_ += '\n';
    pad();
    out_ += "//";
    out_ += without_cr(c.text);
    out_ += '\n';
    // A comment moved out of a broken literal lies before lines already
    // printed; the spacing after it is still measured from the comment.
    last_line_ = c.line;
    first = false;
    any = true;
  }
  return any;
}

// A comment written after code on the construct's last line stays there.
void Printer::trailing_comment(uint32_t line) {
  const auto& comments = trivia_.comments;
  if (next_comment_ >= comments.size()) return;
  const Comment& c = comments[next_comment_];
  if (c.line != line || c.own_line) return;
  out_ += "  //";
  out_ += without_cr(c.text);
  ++next_comment_;
}

void Printer::pad() { out_.append(static_cast<size_t>(indent_) * 4, ' '); }

// ---- declarations ----

void Printer::program(const Program& p) {
  const Decl* prev = nullptr;
  for (const Decl& d : p.decls) {
    separate(prev, d);
    decl(d);
    out_ += '\n';
    prev = &d;
  }
  flush_comments_before(UINT32_MAX, p.decls.empty());
}

// One blank line between declarations, except that imports written
// together stay together. The blank line is written before the
// declaration's leading comments, never a second one after them.
void Printer::separate(const Decl* prev, const Decl& d) {
  const uint32_t line = d.span().line;
  if (prev) {
    if (prev->kind() != DeclKind::Import || d.kind() != DeclKind::Import) {
      out_ += '\n';
    } else {
      const auto& comments = trivia_.comments;
      const bool comment_first =
          next_comment_ < comments.size() && comments[next_comment_].line < line;
      if (blank_between(last_line_, comment_first ? comments[next_comment_].line : line))
        out_ += '\n';
    }
  }
  flush_comments_before(line, true);
}

void Printer::decl(const Decl& d) {
  if (auto* f = d.get<FnDecl>()) return fn_decl(*f);
  if (auto* s = d.get<StructDecl>()) return struct_decl(*s);
  import_decl(d.as<ImportDecl>());
}

void Printer::fn_decl(const FnDecl& f) {
  out_ += "fn ";
  out_ += f.name.text;
  params(f.params);
  ret_types(f.rets);
  block(f.span.line, f.body);
}

// A field's line is its own position in the tree (its type starts on the
// line of its name), so fields sharing a line do not shift the ones after
// them. A comment after fields written on one line, also the header's
// line, trails the last of them.
void Printer::struct_decl(const StructDecl& s) {
  out_ += "struct ";
  out_ += s.name.text;
  out_ += " {";
  if (s.fields.empty() || s.fields[0].second.span.line != s.span.line)
    trailing_comment(s.span.line);
  out_ += '\n';
  last_line_ = std::max(last_line_, s.span.line);
  ++indent_;
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const auto& [name, ty] = s.fields[i];
    const uint32_t line = ty.span.line;
    flush_comments_before(line, i == 0);
    if (i > 0 && blank_between(last_line_, line)) out_ += '\n';
    pad();
    out_ += name.text;
    out_ += ' ';
    type_expr(ty);
    const bool last_on_line = i + 1 == s.fields.size() || s.fields[i + 1].second.span.line != line;
    if (last_on_line) trailing_comment(line);
    out_ += '\n';
    last_line_ = std::max(last_line_, line);
  }
  --indent_;
  out_ += '}';
}

void Printer::import_decl(const ImportDecl& i) {
  out_ += i.py ? "import py " : "import ";
  str_lit(i.path);
  trailing_comment(i.span.line);
  last_line_ = std::max(last_line_, i.span.line);
}

// ---- blocks and statements ----

void Printer::block(uint32_t opening_line, const Block& body) {
  out_ += " {";
  trailing_comment(opening_line);
  out_ += '\n';
  last_line_ = std::max(last_line_, opening_line);
  ++indent_;
  for (size_t i = 0; i < body.size(); ++i) {
    const Stmt& s = body[i];
    const uint32_t line = s.span.line;
    const bool comments = flush_comments_before(line, i == 0);
    if ((i > 0 || comments) && blank_between(last_line_, line)) out_ += '\n';
    pad();
    stmt(s);
    const uint32_t last = lines_.stmt_last_line(s);
    trailing_comment(last);
    out_ += '\n';
    last_line_ = std::max(last_line_, last);
  }
  --indent_;
  pad();
  out_ += '}';
}

void Printer::stmt(const Stmt& s) {
  using namespace node;
  const bool saved = no_struct_;
  no_struct_ = false;
  switch (s.kind()) {
    case StmtKind::Define: {
      const auto& x = s.as<Define>();
      names(x.names);
      out_ += " := ";
      expr(*x.value, 0);
      break;
    }
    case StmtKind::Assign: {
      const auto& x = s.as<Assign>();
      expr(*x.target, 0);
      out_ += " = ";
      expr(*x.value, 0);
      break;
    }
    case StmtKind::Expr:
      expr(*s.as<ExprStmt>().expr, 0);
      break;
    case StmtKind::Return: {
      out_ += "return";
      const auto& values = s.as<Return>().values;
      for (size_t i = 0; i < values.size(); ++i) {
        out_ += i ? ", " : " ";
        expr(*values[i], 0);
      }
      break;
    }
    case StmtKind::If:
      if_stmt(s.as<If>());
      break;
    case StmtKind::ForRange: {
      const auto& x = s.as<ForRange>();
      out_ += "for ";
      if (!x.names.empty()) {
        names(x.names);
        out_ += " := ";
      }
      out_ += "range ";
      head(*x.iter);
      block(lines_.head_last_line(*x.iter), x.body);
      break;
    }
    case StmtKind::For: {
      const auto& x = s.as<For>();
      out_ += "for";
      if (x.cond) {
        out_ += ' ';
        head(*x.cond);
      }
      block(x.cond ? lines_.head_last_line(*x.cond) : s.span.line, x.body);
      break;
    }
    case StmtKind::With: {
      const auto& x = s.as<With>();
      out_ += "with ";
      head(*x.expr);
      block(lines_.head_last_line(*x.expr), x.body);
      break;
    }
    case StmtKind::Break:
      out_ += "break";
      break;
    case StmtKind::Continue:
      out_ += "continue";
      break;
  }
  no_struct_ = saved;
}

// The else block has no line of its own in the tree: nothing trails it.
void Printer::if_stmt(const node::If& s) {
  out_ += "if ";
  head(*s.cond);
  block(lines_.head_last_line(*s.cond), s.then);
  for (const auto& [cond, body] : s.elifs) {
    out_ += " else if ";
    head(*cond);
    block(lines_.head_last_line(*cond), body);
  }
  if (s.els) {
    out_ += " else";
    block(0, *s.els);
  }
}

void Printer::names(const std::vector<Name>& ns) {
  for (size_t i = 0; i < ns.size(); ++i) {
    if (i) out_ += ", ";
    out_ += ns[i].text;
  }
}

void Printer::head(const Expr& e) {
  no_struct_ = true;
  expr(e, 0);
  no_struct_ = false;
}

}  // namespace kelvo
