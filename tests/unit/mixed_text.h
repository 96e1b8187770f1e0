// Code points of every width of UTF-8, for tests of text indexing.
#pragma once

namespace kelvo::testing {

// ASCII first (kAsciiCodePoints of them), then the first and last code
// point of each longer width and some between.
inline constexpr int kAsciiCodePoints = 3;
// clang-format off
inline const char* const kMixedCodePoints[] = {
    "a", "z", "\x7F",
    "\xC2\x80", "\xC3\xA9", "\xC3\xBF", "\xCE\xA9", "\xDF\xBF",
    "\xE0\xA0\x80", "\xE4\xB8\xAD", "\xEF\xBF\xBF",
    "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
// clang-format on

}  // namespace kelvo::testing
