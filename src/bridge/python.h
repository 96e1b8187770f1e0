// The embedded CPython interpreter.
#pragma once
#include <string>
#include <string_view>

namespace kelvo {

// "major.minor" of the linked CPython, read at run time without starting
// the interpreter.
std::string embedded_python();

// The "major.minor" part of a CPython version string such as
// "3.10.12+ (heads/3.10:...) [GCC ...]".
std::string python_version_of(std::string_view version);

}  // namespace kelvo
