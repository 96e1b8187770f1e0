// SipHash-1-3: one compression round per 8-byte block, three finalisation
// rounds. Used to notice change in files, not as a security measure.
#pragma once
#include <cstdint>
#include <string_view>

namespace kelvo {

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

}  // namespace kelvo
