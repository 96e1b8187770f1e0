// The interpreter's side of an interactive session: declarations entered
// one at a time, and statements run in one top-level frame that outlives
// every entry, so a variable defined on one line is there on the next.
#include "interp/interp.h"

namespace kelvo {

std::optional<Fault> Interp::repl_decl(const Decl& d) {
  // The entry's declarations were resolved together with every earlier
  // one, which may now call something else: lower them again.
  forget_lowered();
  const auto* imp = d.get<ImportDecl>();
  if (!imp || !imp->py) {
    enter_decl(d);
    return std::nullopt;
  }
  try {
    import_py(imp->path, imp->binding);
  } catch (Fault& f) {
    return std::move(f);
  }
  return std::nullopt;
}

std::variant<std::monostate, Fault, Value> Interp::repl_stmt(const Stmt& s, uint32_t frame_size) {
  if (top_.slots.size() < frame_size) top_.slots.resize(frame_size, nullptr);
  frame_ = top_.slots.data();
  cells_ = nullptr;
  captured_ = nullptr;
  file_ = nullptr;
  try {
    if (const auto* es = s.get<node::ExprStmt>()) {
      // An expression typed alone shows its value; a Python error shows as
      // the error value instead of ending the entry.
      line_ = s.span.line;
      Ev ev = eval(*es->expr);
      if (ev.v.is(Value::Unit)) return std::monostate{};
      return std::move(ev.v);
    }
    Flow fl = exec_stmt(s);
    if (fl.kind != Flow::Return) return std::monostate{};
    Value v = take_return();
    if (v.is(Value::Unit)) return std::monostate{};
    return v;
  } catch (Fault& f) {
    return std::move(f);
  }
}

const Value& Interp::py_binding(uint32_t binding) const {
  static const Value none = Value::unit();
  return binding < py_modules_.size() ? py_modules_[binding] : none;
}

}  // namespace kelvo
