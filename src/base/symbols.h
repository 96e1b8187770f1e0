// Interned identifiers. Scopes and tables key on small integer symbols;
// the text stays available for messages. The table is process-wide and
// safe to use from several threads (test workers intern concurrently).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

using Sym = uint32_t;
constexpr Sym kNoSym = 0;

// The symbol of a text; the same text always gives the same symbol, never
// kNoSym.
Sym intern(std::string_view text);

// The text of a symbol; the reference stays valid for the whole process.
const std::string& sym_text(Sym s);

}  // namespace kelvo
