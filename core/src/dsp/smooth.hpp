#pragma once
#include <span>
#include <vector>

namespace tamrix::dsp {

// Gaussian smoothing with sigma in list positions: 2r + 1 taps, r = ceil(3 sigma), the end
// values repeated beyond the ends; f32 throughout. sigma < 0.3 returns a copy.
std::vector<float> gauss_smooth(std::span<const float> x, float sigma);

}  // namespace tamrix::dsp
