// The `-run` filter of `kelvo test`: a regular expression over test names.
// It runs on RE2, whose automata match in time linear in the name and use
// no recursion, so no pattern can hang the runner or overflow its stack
// (a backtracking engine takes exponential time on `(a|a)*c` and recurses
// once per character). The syntax is RE2's, the one Go's own `-run` uses;
// a pattern of the ECMAScript syntax used before means the same unless it
// needs backtracking (backreferences, lookaround), which is refused.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace re2 {
class RE2;
}

namespace kelvo {

class TestFilter {
 public:
  // The filter, or why the pattern is not a valid expression.
  static std::variant<TestFilter, std::string> compile(std::string_view pattern);

  TestFilter(TestFilter&&) noexcept;
  TestFilter& operator=(TestFilter&&) noexcept;
  ~TestFilter();

  // Whether the expression matches somewhere in `name`.
  bool selects(std::string_view name) const;

 private:
  explicit TestFilter(std::unique_ptr<re2::RE2> re);
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace kelvo
