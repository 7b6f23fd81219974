#include "dsp/hpss.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "dsp/moving.hpp"
#include "dsp/order.hpp"
#include "dsp/sorted_window.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrix::dsp {

namespace {

constexpr float kEpsilon = 1e-12f;
// Frames per tile of the frequency medians.
constexpr std::size_t kMedianTile = 32;

// H of band b (the moving median along time) combined in place with its P in out.
void harmonic_band(const BandSpectrogram& s, std::size_t b, std::uint64_t time_len, std::vector<float>& out) {
  const std::size_t frames = s.frames;
  const std::span<const float> row(s.mags.data() + b * frames, frames);
  const std::vector<float> harmonic = moving_median(row, time_len);
  float* result = out.data() + b * frames;
  for (std::size_t i = 0; i < frames; ++i) {
    const float p2 = result[i] * result[i];
    const float h2 = harmonic[i] * harmonic[i];
    result[i] = row[i] * p2 / (p2 + h2 + kEpsilon);
  }
}

// For every frame, the element of rank m / 2 of the m values of bands j - g ... j + g (clipped at
// the edges). The sorted window slides up the bands: one band leaves, one enters.
template <typename Less>
void frequency_medians(const BandSpectrogram& s, std::uint64_t g, std::vector<float>& out, Less less,
                       std::size_t from, std::size_t to) {
  const std::size_t frames = s.frames;
  const std::size_t bands = s.bands;
  // Frames are taken in tiles, so that each band row is read and written a cache line at a
  // time rather than one value per row and frame.
  constexpr std::size_t kTile = kMedianTile;
  std::vector<float> tile(bands * kTile);
  std::vector<float> medians(bands * kTile);
  std::vector<float> column(bands);
  SortedWindow<Less> window(less);
  const std::size_t first_end = g >= bands - 1 ? bands - 1 : g;  // last band of band 0's window
  for (std::size_t i0 = from; i0 < to; i0 += kTile) {
    const std::size_t width = std::min(kTile, to - i0);
    for (std::size_t b = 0; b < bands; ++b) {
      std::copy_n(s.mags.data() + b * frames + i0, width, tile.data() + b * kTile);
    }
    for (std::size_t f = 0; f < width; ++f) {
      for (std::size_t b = 0; b < bands; ++b) column[b] = tile[b * kTile + f];
      window.assign(column.data(), column.data() + first_end + 1);
      for (std::size_t j = 0;; ++j) {
        medians[j * kTile + f] = window[window.size() / 2];
        if (j + 1 == bands) break;
        const bool leaves = j >= g;
        const bool enters = g < bands - 1 - j;
        if (leaves && enters) {
          window.replace(column[j - g], column[j + 1 + g]);
        } else if (leaves) {
          window.remove(column[j - g]);
        } else if (enters) {
          window.insert(column[j + 1 + g]);
        }
      }
    }
    for (std::size_t b = 0; b < bands; ++b) {
      std::copy_n(medians.data() + b * kTile, width, out.data() + b * frames + i0);
    }
  }
}

// Median of nine by a fixed exchange network (min/max only, so exact and branch-free). The
// same network runs on single floats and on four frames at a time.
template <typename T, typename Min, typename Max>
T median_of_nine(T p[9], Min min, Max max) {
  auto sort2 = [&](T& a, T& b) {
    const T lo = min(a, b);
    b = max(a, b);
    a = lo;
  };
  sort2(p[1], p[2]);
  sort2(p[4], p[5]);
  sort2(p[7], p[8]);
  sort2(p[0], p[1]);
  sort2(p[3], p[4]);
  sort2(p[6], p[7]);
  sort2(p[1], p[2]);
  sort2(p[4], p[5]);
  sort2(p[7], p[8]);
  sort2(p[0], p[3]);
  sort2(p[5], p[8]);
  sort2(p[4], p[7]);
  sort2(p[3], p[6]);
  sort2(p[1], p[4]);
  sort2(p[2], p[5]);
  sort2(p[4], p[7]);
  sort2(p[4], p[2]);
  sort2(p[6], p[4]);
  sort2(p[4], p[2]);
  return p[4];
}

// The analysis' case: nine bands (g = 4) and no NaN. Interior bands use the network on four
// frames at once; the four bands at each edge have clipped windows and are sorted directly.
void frequency_medians_of_nine(const BandSpectrogram& s, std::vector<float>& out, std::size_t from,
                               std::size_t to) {
  const std::size_t frames = s.frames;
  const std::size_t bands = s.bands;
  constexpr std::size_t kTile = kMedianTile;
  constexpr std::size_t g = 4;
  std::vector<float> tile(bands * kTile);
  std::vector<float> medians(bands * kTile);
  const auto fmin = [](float a, float b) { return std::min(a, b); };
  const auto fmax = [](float a, float b) { return std::max(a, b); };
  for (std::size_t i0 = from; i0 < to; i0 += kTile) {
    const std::size_t width = std::min(kTile, to - i0);
    for (std::size_t b = 0; b < bands; ++b) {
      std::copy_n(s.mags.data() + b * frames + i0, width, tile.data() + b * kTile);
    }
    for (std::size_t j = 0; j < bands; ++j) {
      const std::size_t lo = j >= g ? j - g : 0;
      const std::size_t hi = std::min(j + g, bands - 1);
      const std::size_t m = hi - lo + 1;
      std::size_t f = 0;
      if (m == 9) {
#if defined(__SSE2__)
        for (; f + 4 <= width; f += 4) {
          __m128 p[9];
          for (std::size_t k = 0; k < 9; ++k) p[k] = _mm_loadu_ps(tile.data() + (lo + k) * kTile + f);
          const __m128 med = median_of_nine(
              p, [](__m128 a, __m128 b) { return _mm_min_ps(a, b); },
              [](__m128 a, __m128 b) { return _mm_max_ps(a, b); });
          _mm_storeu_ps(medians.data() + j * kTile + f, med);
        }
#endif
        for (; f < width; ++f) {
          float p[9];
          for (std::size_t k = 0; k < 9; ++k) p[k] = tile[(lo + k) * kTile + f];
          medians[j * kTile + f] = median_of_nine(p, fmin, fmax);
        }
      } else {
        for (; f < width; ++f) {
          float p[9];
          for (std::size_t k = 0; k < m; ++k) p[k] = tile[(lo + k) * kTile + f];
          std::sort(p, p + m);
          medians[j * kTile + f] = p[m / 2];
        }
      }
    }
    for (std::size_t b = 0; b < bands; ++b) {
      std::copy_n(medians.data() + b * kTile, width, out.data() + b * frames + i0);
    }
  }
}

}  // namespace

std::vector<float> hpss_percussive(const BandSpectrogram& s, std::uint64_t time_len, std::uint64_t freq_len,
                                   const Tasks& tasks) {
  const std::size_t frames = s.frames;
  const std::size_t bands = s.bands;
  if (frames == 0 || bands == 0) return {};
  if (s.mags.size() / bands < frames) return {};  // inconsistent shape: nothing to measure

  // P first (it reads whole columns of S), into the result matrix; runs of whole tiles of frames
  // go to the workers.
  std::vector<float> out(bands * frames);
  const std::uint64_t g = freq_len / 2;
  const bool no_nan =
      std::none_of(s.mags.begin(), s.mags.begin() + static_cast<std::ptrdiff_t>(bands * frames),
                   [](float v) { return std::isnan(v); });
  run_ranges(tasks, frames, kMedianTile, [&](std::size_t from, std::size_t to) {
    if (no_nan) {
      if (g == 4) {
        frequency_medians_of_nine(s, out, from, to);
      } else {
        frequency_medians(s, g, out, std::less<float>{}, from, to);
      }
    } else {
      frequency_medians(s, g, out, TotalLess{}, from, to);
    }
  });

  // Then H band by band, combined with P in place; the bands go to the workers.
  run_ranges(tasks, bands, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) harmonic_band(s, b, time_len, out);
  });
  return out;
}

}  // namespace tamrix::dsp
