// What a run reports when its thread ends by an exception instead of an
// outcome (an internal failure, never a fault of the program): the
// pipeline's run and each test of the test runner.
#pragma once

namespace kelvo {

inline constexpr const char* kInternalPanic = "internal interpreter panic";

}  // namespace kelvo
