#pragma once
// The slashes of an OSC address, found eight bytes a step: the index and the rulebook read the
// first few pieces of hundreds of thousands of addresses.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tamrix::resparam {

// Calls `at(position)` for each "/" of `s` in order until it returns true; returns whether it did.
template <class At>
bool scan_slashes(std::string_view s, At&& at) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const std::uint64_t x = w ^ (kOnes * '/');
      // The high bit of every byte that is "/" (zero in x), without carries between bytes.
      for (std::uint64_t m = ~(((x & kLow7) + kLow7) | x | kLow7); m != 0; m &= m - 1)
        if (at(i + static_cast<std::size_t>(std::countr_zero(m)) / 8)) return true;
    }
  }
  for (; i < s.size(); ++i)
    if (s[i] == '/' && at(i)) return true;
  return false;
}

}  // namespace tamrix::resparam
