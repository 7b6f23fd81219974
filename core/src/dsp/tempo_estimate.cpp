#include "dsp/tempo_estimate.hpp"

#include "dsp/autocorr.hpp"
#include "dsp/moving.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace tamrix::dsp {
namespace {

constexpr double kCombWeights[4] = {1.0, 0.5, 0.33, 0.25};
constexpr std::uint64_t kMinLag = 8;
constexpr double kLagBeats = 4.0;
constexpr double kLagSlack = 4.0;   // frames
constexpr double kHintLow = 0.985;  // of the hint: the scan around it
constexpr double kHintHigh = 1.015;
constexpr double kHintStep = 0.0005;
constexpr double kNoTempo = 120.0;  // the answer when no tempo of the range scores
constexpr double kCoarseRatio = 1.0015;
constexpr double kFineLow = 0.995;  // of the coarse winner: the fine scan around it
constexpr double kFineHigh = 1.005;
constexpr double kFineStep = 0.0001;
constexpr double kOctaveLow = 88.0;
constexpr double kOctaveHigh = 176.0;
constexpr double kOctaveShare = 0.5;

// Autocorrelation at a fractional lag, linearly interpolated in f32. The caller keeps x + 1 in range.
float ac_at(std::span<const float> ac, double x) {
  if (x <= 0.0) return ac[0];
  const auto i = static_cast<std::size_t>(std::floor(x));
  const float f = static_cast<float>(x - static_cast<double>(i));
  return (1.0f - f) * ac[i] + f * ac[i + 1];
}

}  // namespace

std::vector<float> tempo_autocorr(std::span<const float> x, double fps, double bpm_min) {
  const std::size_t n = x.size();
  const double fps_window = std::isfinite(fps) && fps > 0.0 ? std::trunc(fps) : 0.0;
  const auto window = static_cast<std::uint64_t>(std::min(fps_window, 1e15));
  const std::vector<float> mean = moving_mean(x, window);
  std::vector<float> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = std::max(x[i] - mean[i], 0.0f);

  std::uint64_t max_lag = kMinLag;
  if (n > 0) {
    const std::uint64_t top = n - 1;
    const double want = std::ceil(fps * (60.0 / bpm_min) * kLagBeats) + kLagSlack;
    const std::uint64_t lag = (std::isnan(want) || want >= static_cast<double>(top))
                                  ? top
                                  : static_cast<std::uint64_t>(std::max(want, 0.0));
    max_lag = std::max<std::uint64_t>(kMinLag, lag);
  }
  return autocorr(d, max_lag);
}

namespace {

// The scan limits around a centre tempo and its step, as fractions of the centre.
struct Scan {
  double low;
  double high;
  double step;
};
constexpr Scan kHintScan{kHintLow, kHintHigh, kHintStep};
constexpr Scan kFineScan{kFineLow, kFineHigh, kFineStep};

// Linear scan of `score` around the centre, starting from the best so far (best, s); a centre that
// is not a positive finite tempo has no neighbourhood.
template <typename Score>
std::pair<double, double> scan_near(const Score& score, double centre, Scan scan, double best, double s) {
  if (!(std::isfinite(centre) && centre > 0.0)) return {best, s};
  const double step = scan.step * centre;
  for (double b = scan.low * centre; b <= scan.high * centre; b += step) {
    const double v = score(b);
    if (v > s) {
      best = b;
      s = v;
    }
    if (b + step == b) break;  // a step too small to advance
  }
  return {best, s};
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
  const std::vector<float> ac = tempo_autocorr(x, fps, bpm_min);
  return estimate_tempo_from(ac, has_hint, fps, bpm_min, bpm_max, prior_centre, prior_width, hint);
}

std::pair<double, double> estimate_tempo_from(std::span<const float> ac, bool has_hint, double fps,
                                              double bpm_min, double bpm_max, double prior_centre,
                                              double prior_width, double hint) {
  const auto score = [&](double bpm) { return tempo_score(ac, fps, bpm); };
  if (has_hint) return scan_near(score, hint, kHintScan, hint, score(hint));

  const auto weighted = [&](double bpm) {
    const double u = std::log2(bpm / prior_centre) / prior_width;
    return score(bpm) * std::exp(-0.5 * u * u);
  };
  double best = kNoTempo;
  double s = -1.0;
  // Coarse: geometric steps over the range. A range that does not start at a positive finite
  // tempo cannot be walked geometrically, and a walk that reaches infinity stops there.
  if (bpm_min <= bpm_max && bpm_min > 0.0 && std::isfinite(bpm_min)) {
    for (double b = bpm_min; b <= bpm_max && std::isfinite(b); b *= kCoarseRatio) {
      const double v = weighted(b);
      if (v > s) {
        best = b;
        s = v;
      }
    }
  }
  std::tie(best, s) = scan_near(weighted, best, kFineScan, best, s);
  // Octave step into [88, 176) when the double or the half scores at least half as well.
  if (!(best >= kOctaveLow && best < kOctaveHigh)) {
    const double r = score(best);
    for (const double v : {2.0 * best, 0.5 * best}) {
      if (bpm_min <= v && v <= bpm_max && v >= kOctaveLow && v < kOctaveHigh) {
        const double sv = score(v);
        if (sv >= kOctaveShare * r) return {v, sv};
      }
    }
  }
  return {best, s};
}

}  // namespace tamrix::dsp
