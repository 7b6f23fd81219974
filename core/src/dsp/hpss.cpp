#include "dsp/hpss.hpp"

#include <algorithm>

#include "dsp/moving.hpp"
#include "dsp/order.hpp"

namespace tamrix::dsp {

namespace {
constexpr float kEpsilon = 1e-12f;
}

std::vector<float> hpss_percussive(const BandSpectrogram& s, std::uint64_t time_len,
                                   std::uint64_t freq_len) {
  const std::size_t frames = s.frames;
  const std::size_t bands = s.bands;
  if (frames == 0 || bands == 0) return {};
  if (s.mags.size() / bands < frames) return {};  // inconsistent shape: nothing to measure

  // P first (it reads whole columns of S), into the result matrix.
  const std::uint64_t g = freq_len / 2;
  std::vector<float> out(bands * frames);
  std::vector<float> column(bands);
  std::vector<float> window(bands);
  const TotalLess less;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t b = 0; b < bands; ++b) column[b] = s.mags[b * frames + i];
    for (std::size_t j = 0; j < bands; ++j) {
      const std::size_t lo = g >= j ? 0 : j - g;
      const std::size_t hi = g >= bands - 1 - j ? bands - 1 : j + g;
      const std::size_t m = hi - lo + 1;
      std::copy(column.begin() + static_cast<std::ptrdiff_t>(lo),
                column.begin() + static_cast<std::ptrdiff_t>(hi + 1), window.begin());
      const auto mid = window.begin() + static_cast<std::ptrdiff_t>(m / 2);
      std::nth_element(window.begin(), mid, window.begin() + static_cast<std::ptrdiff_t>(m), less);
      out[j * frames + i] = *mid;
    }
  }

  // Then H band by band, combined with P in place.
  for (std::size_t b = 0; b < bands; ++b) {
    const std::span<const float> row(s.mags.data() + b * frames, frames);
    const std::vector<float> harmonic = moving_median(row, time_len);
    float* result = out.data() + b * frames;
    for (std::size_t i = 0; i < frames; ++i) {
      const float p2 = result[i] * result[i];
      const float h2 = harmonic[i] * harmonic[i];
      result[i] = row[i] * p2 / (p2 + h2 + kEpsilon);
    }
  }
  return out;
}

}  // namespace tamrix::dsp
