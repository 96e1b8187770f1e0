/*
 * Mixes a byte string, eight bytes at a time, into a four-word state seeded from the two key
 * halves, then folds that state into one word.
 */
#include "base/siphash.h"

#include <bit>

namespace kelvo {

namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t load_le(const char* p, size_t n) {
  uint64_t m = 0;
  // Without the unsigned cast, a byte from 0x80 up could sign-extend over the higher bytes.
  for (size_t i = 0; i < n; ++i) m |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return m;
}

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t whole = bytes.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes.data() + i, 8));
  // For 11 bytes, `whole` is 8: the tail fills the three low bytes and the length, 11, the top
  // one, which a tail never reaches.
  const uint64_t last =
      (uint64_t(bytes.size()) << 56) | load_le(bytes.data() + whole, bytes.size() - whole);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kelvo
