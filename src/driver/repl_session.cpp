#include "driver/repl_session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/messages.h"
#include "base/symbols.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "bridge/python.h"
#include "load/library.h"
#include "load/loader.h"
#include "project/manifest.h"
#include "project/python_home.h"
#include "runtime/blocking.h"
#include "runtime/render.h"
#include "stdlib/interrupt.h"

namespace kelvo::repl {

namespace {

void write_error(const std::string& text) {
  const std::string line = "error: " + clip_message(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The text before the first white-space character.
std::string_view first_word(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (unicode::is_space(utf8::decode(text, i))) return text.substr(0, at);
  }
  return text;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The type []str, for reading the names Python's dir() returns.
TypeExpr str_list() {
  TypeExpr t;
  t.kind = TypeKind::List;
  t.elem = std::make_unique<TypeExpr>();
  t.elem->name.text = "str";
  t.elem->name.sym = intern("str");
  t.elem->res = TypeRes::Str;
  return t;
}

}  // namespace

Session::Session() : interp_(std::make_unique<Interp>()) {}

Session::~Session() {
  interp_.reset();
  // The session's Python objects were dropped with the interpreter; their
  // finalisers run now, before the process goes on.
  py::collect_released();
}

void Session::entry(std::string_view text) {
  // A Ctrl-C that no Python code met, in the last entry after its last
  // Python call or since, must not raise in this entry's.
  if (blocking::interrupt_requested.exchange(false)) py::drop_interrupt();
  const std::string_view word = first_word(text);
  if (word == "struct" || word == "import" || word == "fn")
    declarations(text);
  else
    statements(text);
}

namespace {

// In the signal handler: only stores to lock-free atomics.
void on_ctrl_c() {
  blocking::interrupt_requested.store(true, std::memory_order_relaxed);
  py::interrupt_from_signal();
}

}  // namespace

void Session::interrupt_on_ctrl_c() {
  interruptible_ = true;
  blocking::flags.interruptible = true;  // loops and calls check at every step
  interrupt::on_every_press(on_ctrl_c);
}

// Whether Ctrl-C came while the entry ran; then what it was doing was
// abandoned or cut short (a Python call raises KeyboardInterrupt), and the
// entry ends with the one message, whatever the statement yielded.
bool Session::stop_if_interrupted() {
  if (!blocking::interrupt_requested.load(std::memory_order_relaxed)) return false;
  write_error(msg::kInterrupted);
  return true;
}

void Session::flush_output() {
  const std::string out = interp_->out.take();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // Python objects the entry let go of are released now, not at the end.
  py::collect_released();
}

void Session::declarations(std::string_view text) {
  auto parsed = parse_entry(text);
  if (auto* d = std::get_if<Diag>(&parsed)) return write_error(to_string(*d));
  Program& p = programs_.emplace_back(std::move(std::get<Program>(parsed)));
  bring_std_structs(p);  // http's Request and Response, as in a program
  for (Decl& d : p.decls) {
    if (auto* f = d.get<FnDecl>()) fns_[f->name.sym] = &d;
    if (auto* s = d.get<StructDecl>()) structs_[s->name.sym] = &d;
  }
  std::vector<Decl*> fns, structs;
  for (const auto& [name, d] : fns_) fns.push_back(d);
  for (const auto& [name, d] : structs_) structs.push_back(d);
  scope_.declarations(p, fns, structs);
  for (Decl& d : p.decls) {
    if (const auto* imp = d.get<ImportDecl>()) {
      if (imp->py)
        py_modules_[imp->path.substr(0, imp->path.find('.'))] = imp->binding;
      else
        modules_[imp->path] = library(imp->path);
    }
  }
  for (Decl& d : p.decls) {
    if (const auto* imp = d.get<ImportDecl>(); imp && imp->py) start_python();
    auto fault = interp_->repl_decl(d);
    if (stop_if_interrupted()) return;
    if (fault) write_error(fault->msg);
  }
}

void Session::statements(std::string_view text) {
  std::string wrapped = "fn __repl__() {\n";
  wrapped += text;
  wrapped += "\n}\n";
  auto parsed = parse_entry(wrapped);
  if (auto* d = std::get_if<Diag>(&parsed)) return write_error(to_string(*d));
  Program& p = programs_.emplace_back(std::move(std::get<Program>(parsed)));
  FnDecl* fn = p.decls.empty() ? nullptr : p.decls.front().get<FnDecl>();
  if (!fn) return write_error("could not parse line");
  frame_size_ = scope_.statements(*fn);
  for (const Stmt& s : fn->body) {
    auto shown = interp_->repl_stmt(s, frame_size_);
    if (stop_if_interrupted()) return;
    if (auto* f = std::get_if<Fault>(&shown)) return write_error(f->msg);
    if (auto* v = std::get_if<Value>(&shown)) {
      const std::string line = render(*v) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
}

// Python starts on the first Python import, on the environment of the
// project the session runs in when that has one, from the installation the
// home search finds.
void Session::start_python() {
  if (python_started_) return;
  python_started_ = true;
  std::optional<std::filesystem::path> venv;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (auto root = ec ? std::nullopt : Project::find(cwd)) {
    auto loaded = Project::load(*root);
    if (auto* p = std::get_if<Project>(&loaded); p && std::filesystem::is_directory(p->venv(), ec))
      venv = p->venv();
  }
  kelvo::start_python(venv);
  if (interruptible_) py::route_ctrl_c();
}

std::vector<std::string> Session::completions(std::string_view word) {
  std::vector<std::string> names;
  if (const size_t dot = word.rfind('.'); dot != std::string_view::npos) {
    const std::string module(word.substr(0, dot));
    for (const std::string& m : members(module)) names.push_back(module + "." + m);
  } else {
    names = scope_.names();
    for (const auto* table : {&fns_, &structs_})
      for (const auto& [name, d] : *table) names.push_back(sym_text(name));
    for (const auto& [name, lib] : modules_) names.push_back(name);
    for (const auto& [name, b] : py_modules_) names.push_back(name);
  }
  std::erase_if(names, [&](const std::string& n) { return !starts_with(n, word); });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The members of an imported module: a standard module's table, or what
// Python's dir() lists for a Python module that was imported.
std::vector<std::string> Session::members(std::string_view module) {
  std::vector<std::string> out;
  if (auto it = modules_.find(std::string(module)); it != modules_.end()) {
    if (it->second)
      for (const LibMember& m : it->second->members) out.emplace_back(m.name);
    return out;
  }
  auto it = py_modules_.find(std::string(module));
  if (it == py_modules_.end()) return out;
  const Value& mod = interp_->py_binding(it->second);
  if (!mod.is(Value::Py)) return out;
  Ev builtins = interp_->py_import("builtins");
  if (builtins.kind == Ev::PyErr) return out;
  Args args;
  args.push(mod);
  Ev listed = interp_->py_method(builtins.v, intern("dir"), args);
  if (listed.kind == Ev::PyErr) return out;
  Value err;
  const Value names = interp_->py_extract(str_list(), listed.v, &err);
  if (!err.is(Value::None) || !names.is(Value::List)) return out;
  for (const Value& n : names.items())
    if (n.is(Value::Str) && !starts_with(n.text(), "_")) out.emplace_back(n.text());
  return out;
}

}  // namespace kelvo::repl
