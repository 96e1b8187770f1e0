/*
 * Wraps one compiled RE2 expression: compile builds and checks it, so a filter it hands out holds
 * a valid one, and selects matches names against it.
 */
#include "driver/test_filter.h"

#include <re2/re2.h>

namespace kelvo {

TestFilter::TestFilter(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
// Defaulted here because unique_ptr can delete RE2 only where the type is complete; the header
// just declares it.
TestFilter::TestFilter(TestFilter&&) noexcept = default;
TestFilter& TestFilter::operator=(TestFilter&&) noexcept = default;
TestFilter::~TestFilter() = default;

std::variant<TestFilter, std::string> TestFilter::compile(std::string_view pattern) {
  RE2::Options options;
  // The caller reports the error; RE2 would also log it on standard error.
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return re->error();
  return TestFilter(std::move(re));
}

bool TestFilter::selects(std::string_view name) const {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re_);
}

}  // namespace kelvo
