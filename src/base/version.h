/*
 * Defines the version string as one inline constant shared across sources.
 */
#pragma once

namespace kelvo {
inline constexpr const char* kVersion = "0.1.12";
}
