/*
 * Builds one Gaussian kernel and slides it over the curve, leaving the weights unnormalised and
 * dividing each result by their sum. Positions where the whole kernel fits take a loop without
 * index clamping; the others clamp each index to the curve.
 */
#include "dsp/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tamrix::dsp {

namespace {
// Limits the kernel for absurd widths (a few million taps is already far wider than any curve).
constexpr std::int64_t kMaxRadius = 1 << 22;
constexpr float kMinSigma = 0.3f;
}  // namespace

std::vector<float> gauss_smooth(std::span<const float> x, float sigma) {
  // Written as a negated comparison so that a NaN sigma also returns the copy.
  if (!(sigma >= kMinSigma) || !std::isfinite(sigma) || x.empty()) {
    return std::vector<float>(x.begin(), x.end());
  }
  const float radius = std::ceil(3.0f * sigma);
  // The cap is tested in float before the cast, which a huge radius would overflow. Sigma 1 gives
  // r = 3, so seven taps.
  const std::int64_t r =
      radius >= static_cast<float>(kMaxRadius) ? kMaxRadius : static_cast<std::int64_t>(radius);
  const float two_sigma_sq = sigma * (sigma + sigma);
  std::vector<float> kernel(static_cast<std::size_t>(2 * r + 1));
  float kernel_sum = 0.0f;
  for (std::int64_t j = 0; j <= 2 * r; ++j) {
    const std::int64_t d = j - r;
    const float d_sq = static_cast<float>(d * d);
    kernel[static_cast<std::size_t>(j)] = std::exp(-d_sq / two_sigma_sq);
    kernel_sum += kernel[static_cast<std::size_t>(j)];
  }

  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<float> y(x.size());
  for (std::int64_t i = 0; i < n; ++i) {
    float acc = 0.0f;
    if (i - r >= 0 && i + r < n) {
      const float* base = x.data() + (i - r);
      for (std::int64_t j = 0; j <= 2 * r; ++j) acc += base[j] * kernel[static_cast<std::size_t>(j)];
    } else {
      for (std::int64_t j = 0; j <= 2 * r; ++j) {
        const std::int64_t k = std::clamp<std::int64_t>(i - r + j, 0, n - 1);
        acc += x[static_cast<std::size_t>(k)] * kernel[static_cast<std::size_t>(j)];
      }
    }
    // Dividing by the sum of the same weights keeps a constant curve at its level although the
    // tails are cut off.
    y[static_cast<std::size_t>(i)] = acc / kernel_sum;
  }
  return y;
}

}  // namespace tamrix::dsp
