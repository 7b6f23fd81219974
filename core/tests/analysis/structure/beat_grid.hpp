#pragma once
// What the structure stages' tests share: the frame rate of their curves and a plain beat grid.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/analysis.hpp"

namespace tamrix::structure_test {

inline constexpr double kFps = 100.0;

// Beats every 0.5 s, four to a bar, bar 0 from the first beat.
inline std::vector<Beat> beats_of(std::size_t n) {
  std::vector<Beat> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({0.5 * static_cast<double>(i), static_cast<std::int32_t>(i / 4),
                   static_cast<std::uint8_t>(i % 4 + 1), 0.5f});
  }
  return out;
}

}  // namespace tamrix::structure_test
