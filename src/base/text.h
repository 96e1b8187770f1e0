// Text utilities shared by every layer: quoting a string the way `%q` and
// the tree dump show it, and telling and trimming Unicode white space.
#pragma once
#include <string>
#include <string_view>

namespace kelvo {

// How `quote` writes a code point that is not printable.
enum class CodePointEscape {
  Braced,      // \u{7f}: the language's own form
  FixedWidth,  // \U0000007f: the only form Python source accepts
};

// The string in double quotes with escapes.
std::string quote(std::string_view s, CodePointEscape style = CodePointEscape::Braced);

// A diagnostic's message as it is shown: each word (a run without spaces,
// such as a quoted name or literal) longer than kClipWord bytes cut to that
// length and "...", and the whole message to kClipMessage bytes the same
// way, on code point boundaries. A diagnostic that quotes outside text (a
// line typed in a session, a huge name or literal in a source) stays
// small and readable whatever it quotes.
constexpr size_t kClipWord = 200;
constexpr size_t kClipMessage = 2000;
std::string clip_message(std::string_view message);

// White space among the ASCII characters: tab to carriage return, space.
inline bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the code point at byte `i` is Unicode white space; `i` moves past
// it.
bool space_at(std::string_view s, size_t& i);

// The text with Unicode white space removed from both ends.
std::string_view trim_space(std::string_view s);

}  // namespace kelvo
