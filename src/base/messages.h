// Fault texts raised from more than one place, some by the parser as well
// as at run time, so they live in the lowest layer. Each user-facing
// text lives in exactly one spot; these are the shared ones.
#pragma once
#include <string>
#include <string_view>

namespace kelvo::msg {

inline constexpr const char* kIntegerOverflow = "integer overflow";
inline constexpr const char* kBadOperands = "bad operands";
inline constexpr const char* kBadMapKey = "bad map key";
inline constexpr const char* kTooDeepOrCyclic = "value too deep or cyclic";
inline constexpr const char* kStackExhausted = "stack limit exceeded";
inline constexpr const char* kStrTooLarge = "string too large";
inline constexpr const char* kListTooLarge = "list too large";
inline constexpr const char* kMapTooLarge = "map too large";
inline constexpr const char* kNamedArgsForPython = "named arguments are only for python calls";
inline constexpr const char* kCannotIndex = "cannot index this value";
inline constexpr const char* kCannotAssignField = "cannot assign field here";
inline constexpr const char* kPathAliases = "assignment path aliases itself";
inline constexpr const char* kCannotAssign = "cannot assign to this expression";
inline constexpr const char* kSumNeedsNumbers = "sum needs numbers";
inline constexpr const char* kInterrupted = "interrupted";

// A module's function named without a call, by the checker in a program
// and at run time in the interactive session, which is not checked.
inline std::string not_first_class(std::string_view module, std::string_view member) {
  const std::string name = std::string(module) + "." + std::string(member);
  return "module functions are not first class in v1; call " + name + "(...) directly";
}
inline std::string no_member(std::string_view module, std::string_view member) {
  return std::string(module) + " has no member " + std::string(member);
}

}  // namespace kelvo::msg
