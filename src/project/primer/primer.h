// The agent primer that `kelvo new` writes as AGENTS.md. Its text is the
// file primer/AGENTS.md, embedded at build time byte for byte.
#pragma once
#include <string_view>

namespace kelvo {

std::string_view agents_primer();

}  // namespace kelvo
