#include "dsp/tempo_estimate.hpp"

#include "dsp/autocorr.hpp"
#include "dsp/moving.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tamrix::dsp {
namespace {

constexpr double kCombWeights[4] = {1.0, 0.5, 0.33, 0.25};

// Autocorrelation at a fractional lag, linearly interpolated in f32. The caller keeps x + 1 in range.
float ac_at(std::span<const float> ac, double x) {
  if (x <= 0.0) return ac[0];
  const auto i = static_cast<std::size_t>(std::floor(x));
  const float f = static_cast<float>(x - static_cast<double>(i));
  return (1.0f - f) * ac[i] + f * ac[i + 1];
}

}  // namespace

double tempo_score(std::span<const float> ac, double fps, double bpm) {
  if (ac.empty()) return 0.0;
  const double lag = fps * 60.0 / bpm;
  const double limit = static_cast<double>(ac.size()) - 1.0;
  double score = 0.0;
  for (int k = 1; k <= 4; ++k) {
    const double x = static_cast<double>(k) * lag;
    if (!(x < limit)) continue;  // also skips NaN lags
    score += kCombWeights[k - 1] * static_cast<double>(std::max(ac_at(ac, x), 0.0f));
  }
  return score;
}

std::pair<double, double> estimate_tempo(std::span<const float> x, bool has_hint, double fps, double bpm_min,
                                         double bpm_max, double prior_centre, double prior_width,
                                         double hint) {
  const std::size_t n = x.size();

  // Detrend with a one-second moving mean and keep the rises only.
  const double fps_window = std::isfinite(fps) && fps > 0.0 ? std::trunc(fps) : 0.0;
  const auto window = static_cast<std::uint64_t>(std::min(fps_window, 1e15));
  const std::vector<float> mean = moving_mean(x, window);
  std::vector<float> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = std::max(x[i] - mean[i], 0.0f);

  // Four beat periods of the slowest tempo, plus 4 frames.
  std::uint64_t max_lag = 8;
  if (n > 0) {
    const std::uint64_t top = n - 1;
    const double want = std::ceil(fps * (60.0 / bpm_min) * 4.0) + 4.0;
    const std::uint64_t lag = (std::isnan(want) || want >= static_cast<double>(top))
                                  ? top
                                  : static_cast<std::uint64_t>(std::max(want, 0.0));
    max_lag = std::max<std::uint64_t>(8, lag);
  }
  const std::vector<float> ac = autocorr(d, max_lag);
  const auto score = [&](double bpm) { return tempo_score(ac, fps, bpm); };

  if (has_hint) {
    double best = hint;
    double s = score(hint);
    const double step = 0.0005 * hint;
    // A hint that is not a positive finite tempo has no neighbourhood to scan.
    if (std::isfinite(hint) && hint > 0.0) {
      for (double b = 0.985 * hint; b <= 1.015 * hint; b += step) {
        const double v = score(b);
        if (v > s) {
          best = b;
          s = v;
        }
        if (b + step == b) break;  // a step too small to advance
      }
    }
    return {best, s};
  }

  const auto weighted = [&](double bpm) {
    const double u = std::log2(bpm / prior_centre) / prior_width;
    return score(bpm) * std::exp(-0.5 * u * u);
  };

  double best = 120.0;
  double s = -1.0;
  // Coarse: 0.15 % steps over the range. A range that does not start at a positive finite tempo
  // cannot be walked geometrically, and a walk that reaches infinity stops there.
  if (bpm_min <= bpm_max && bpm_min > 0.0 && std::isfinite(bpm_min)) {
    for (double b = bpm_min; b <= bpm_max && std::isfinite(b); b *= 1.0015) {
      const double v = weighted(b);
      if (v > s) {
        best = b;
        s = v;
      }
    }
  }
  // Fine: 0.01 % steps within ±0.5 % of the coarse winner.
  {
    const double centre = best;
    const double step = 0.0001 * centre;
    for (double b = 0.995 * centre; b <= 1.005 * centre; b += step) {
      const double v = weighted(b);
      if (v > s) {
        best = b;
        s = v;
      }
      if (b + step == b) break;
    }
  }
  // Octave step into [88, 176) when the double or the half scores at least half as well.
  if (!(best >= 88.0 && best < 176.0)) {
    const double r = score(best);
    for (const double v : {2.0 * best, 0.5 * best}) {
      if (bpm_min <= v && v <= bpm_max && v >= 88.0 && v < 176.0) {
        const double sv = score(v);
        if (sv >= 0.5 * r) return {v, sv};
      }
    }
  }
  return {best, s};
}

}  // namespace tamrix::dsp
