// What the checker tells an editor, when it was given a record: names and
// their variables, and the program's tables. None of it changes what the
// check reports.
#include "base/symbols.h"
#include "check/checker.h"

namespace kelvo {

void Checker::note_use(const Expr& e, const Binding& b) {
  if (recording_ && !quiet_ && b.local != CheckRecord::kNoLocal)
    options_.record->uses.emplace_back(&e, b.local);
}

namespace {

// Out of line: only the language server records, and a check that does not
// then runs none of this.
[[gnu::noinline]] uint32_t add_local(std::vector<CheckRecord::Local>& locals, const Name& name,
                                     Type t, Span at, const std::string* file) {
  locals.push_back(CheckRecord::Local{name.text, t, at, file ? FileRef(*file) : FileRef()});
  return static_cast<uint32_t>(locals.size() - 1);
}

}  // namespace

uint32_t Checker::note_local(const Name& name, Type t, Span at) {
  if (!recording_ || quiet_) return CheckRecord::kNoLocal;
  return add_local(options_.record->locals, name, t, at, file_);
}

void Checker::note_tables() {
  CheckRecord& r = *options_.record;
  for (const auto& [name, fields] : structs_) r.structs[name] = fields.list;
  for (const auto& [sym, sig] : functions_) r.functions[sym_text(sym)] = sig.type;
}

}  // namespace kelvo
