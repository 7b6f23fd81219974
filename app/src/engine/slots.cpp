/*
 * Implements the keyed SipHash behind the slot maps, the drawing of its random key, and the
 * process-wide cell for the application handle.
 */
#include "engine/slots.hpp"

#include <bit>
#include <random>

namespace tamrix::engine {

HashKey HashKey::random() {
  std::random_device source;
  // Joins two draws into 64 bits, since random_device yields unsigned int values: the first fills
  // the upper half, the second the lower.
  auto draw = [&] {
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
  };
  HashKey key;
  key.k0 = draw();
  key.k1 = draw();
  return key;
}

std::uint64_t siphash(const HashKey& key, std::string_view bytes, int c, int d) {
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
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
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) round();
    v0 ^= m;
  };
  // Little-endian words of the bytes; the last word holds the rest and the length.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // The unsigned char cast keeps bytes from 0x80 up from being sign-extended over the higher
    // bits.
    for (std::size_t b = 0; b < 8; ++b)
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    absorb(m);
  }
  // For 10 bytes, `whole` is 8: this word holds bytes 8 and 9 in its low 16 bits and 10 in its top
  // byte.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t b = 0; whole + b < bytes.size(); ++b)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + b])) << (8 * b);
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < d; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

OnceCell<AppHandle>& app_handle_cell() {
  static OnceCell<AppHandle> cell;
  return cell;
}

}  // namespace tamrix::engine
