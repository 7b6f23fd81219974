#pragma once
// Window statistics over curves. Shared window convention: the half width is h = w / 2
// (integer division) and position i covers i - h ... i + h, so w = 4 and w = 5 both span five
// positions.
#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::dsp {

// Mean over the window, shrinking at both ends (no padding); running sums in f64.
std::vector<float> moving_mean(std::span<const float> x, std::uint64_t w);

// Square root of the moving mean of the squared values.
std::vector<float> rms_envelope(std::span<const float> x, std::uint64_t w);

// Exact median of 2h + 1 values per position, the end values repeated beyond the ends.
std::vector<float> moving_median(std::span<const float> x, std::uint64_t w);

}  // namespace tamrix::dsp
