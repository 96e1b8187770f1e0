// The `test` module: assertions for test functions. Each returns none when
// it holds and an error value stamped with the calling statement's position
// when it fails, so a test hands the failure back with `check` or `return`.
#pragma once
#include <string_view>

#include "load/library.h"

namespace kelvo::test {

// The `pytype` of the error `test.skip` returns; the test runner reports a
// test that returns such an error as skipped, with the error's message.
inline constexpr std::string_view kSkipMarker = "test.skip";

// Every member faults "test.NAME: bad arguments" for arguments of the
// wrong kind or count; `eq` and `neq` fault "value too deep or cyclic" when
// their arguments cannot be compared.
const Library& library();

}  // namespace kelvo::test
