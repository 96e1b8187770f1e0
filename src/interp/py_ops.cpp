// The interpreter's side of every operation on Python values. The bridge
// module implements them; until it does, reaching one is an internal fault
// (a program without `import py` never creates a Python value).
#include "interp/interp.h"

namespace kelvo {

namespace {
constexpr const char* kNoBridge = "internal: python values are not available";
}

Ev Interp::py_import(const std::string& dotted) { fault(kNoBridge); }
Ev Interp::py_binop(BinOp op, const Value& a, const Value& b) { fault(kNoBridge); }
Ev Interp::py_call(const Value& callee, Args& args, std::vector<std::pair<Sym, Value>>& named) {
  fault(kNoBridge);
}
Ev Interp::py_attr(const Value& obj, Sym name) { fault(kNoBridge); }
Ev Interp::py_index(const Value& obj, const Value& key) { fault(kNoBridge); }
Value Interp::py_none() { fault(kNoBridge); }
Value Interp::to_py(const Value& v) { fault(kNoBridge); }
Value Interp::py_extract(const TypeExpr& target, const Value& v) { fault(kNoBridge); }
std::optional<std::string> Interp::py_assign(const Value& obj, std::span<Step> steps, size_t at,
                                             Value v) {
  fault(kNoBridge);
}
Flow Interp::py_range(const node::ForRange& loop, const Value& iterable) { fault(kNoBridge); }
Flow Interp::py_with(const Value& obj, const Block& body) { fault(kNoBridge); }

}  // namespace kelvo
