#include "analysis/rhythm/attacks.hpp"

#include "dsp/dsp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace tamrix::analysis {
namespace {

constexpr double kQ = 1.414;  // alpha = sin(w0) / 1.414
constexpr double kLowCornerHz = 160.0;
constexpr double kHighCornerHz = 1800.0;
constexpr double kWideCornerHz = 40.0;
constexpr double kPreSeconds = 0.02;         // search starts this long before the coarse time
constexpr double kPostLowSeconds = 0.035;    // kick, bass
constexpr double kPostOtherSeconds = 0.025;  // all other kinds
constexpr double kFootSeconds = 0.045;
constexpr float kMinRise = 1.15f;
constexpr float kLevel = 0.25f;
constexpr double kLowOffsetSeconds = 0.0018;  // kick and bass attacks sit slightly later

using dsp::round_index;

// Samples in a window of `ms` milliseconds; at least 1.
std::uint64_t window_samples(double sr, double ms) {
  return std::max<std::uint64_t>(dsp::round_count(sr * ms / 1000.0), 1);
}

// Direct form I state in f64; `step` is the one place the difference equation is written, so the
// single-filter and the fused three-filter paths give identical values.
struct BiquadState {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  double step(const Biquad& f, double in) {
    const double y = f.b0 * in + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The RMS envelope of y (window w, as dsp::rms_envelope computes it: f32 squares, f64 running sums,
// the mean stored as f32) reduced to block maxima of 4, in one pass that keeps only the running
// sums the window needs.
std::vector<float> rms_block_max(std::span<const float> y, std::uint64_t w) {
  const std::size_t n = y.size();
  std::vector<float> out((n + 3) / 4, 0.0f);
  if (n == 0) return out;
  const std::uint64_t h = w / 2;
  const std::uint64_t need = std::min<std::uint64_t>(h >= n ? n + 1 : 2 * h + 2, n + 1);
  const std::size_t ring_size = std::bit_ceil(static_cast<std::size_t>(need));
  const std::size_t mask = ring_size - 1;
  std::vector<double> ring(ring_size, 0.0);  // ring[k & mask] = sum of the first k squares
  double sum = 0.0;
  std::size_t summed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= h ? i - h : 0;
    const std::size_t hi = h >= n - i ? n : i + h + 1;
    while (summed < hi) {
      const float sq = y[summed] * y[summed];
      sum = sum + static_cast<double>(sq);
      ++summed;
      ring[summed & mask] = sum;
    }
    const auto mean = static_cast<float>((ring[hi & mask] - ring[lo & mask]) / static_cast<double>(hi - lo));
    const float v = std::sqrt(std::max(mean, 0.0f));
    float& block = out[i / 4];
    block = std::max(block, v);
  }
  return out;
}

bool low_kind(HitKind kind) { return kind == HitKind::kick || kind == HitKind::bass; }

}  // namespace

Biquad biquad_lowpass(double corner_hz, double sample_rate) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate;
  const double alpha = std::sin(w0) / kQ;
  const double a0 = 1.0 + alpha;
  const double c = std::cos(w0);
  Biquad f;
  f.b0 = (1.0 - c) / 2.0 / a0;
  f.b1 = (1.0 - c) / a0;
  f.b2 = f.b0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

Biquad biquad_highpass(double corner_hz, double sample_rate) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate;
  const double alpha = std::sin(w0) / kQ;
  const double a0 = 1.0 + alpha;
  const double c = std::cos(w0);
  Biquad f;
  f.b0 = (1.0 + c) / 2.0 / a0;
  f.b1 = -(1.0 + c) / a0;
  f.b2 = f.b0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

void biquad_filter(std::span<float> x, const Biquad& f) {
  BiquadState st;
  for (float& v : x) v = static_cast<float>(st.step(f, v));
}

std::vector<float> filtered_envelope(std::span<const float> signal, const Biquad& f, std::uint64_t window) {
  if (signal.empty()) return {};
  std::vector<float> y(signal.begin(), signal.end());
  biquad_filter(y, f);
  std::reverse(y.begin(), y.end());
  biquad_filter(y, f);
  std::reverse(y.begin(), y.end());
  const std::vector<float> env = dsp::rms_envelope(y, window);
  std::vector<float> out((env.size() + 3) / 4);
  for (std::size_t b = 0; b < out.size(); ++b) {
    float m = 0.0f;
    const std::size_t end = std::min(env.size(), 4 * b + 4);
    for (std::size_t i = 4 * b; i < end; ++i) m = std::max(m, env[i]);
    out[b] = m;
  }
  return out;
}

Refiner Refiner::make(std::span<const float> samples, std::uint32_t rate) {
  const double sr = static_cast<double>(rate);
  const std::size_t n = samples.size();
  // The three zero-phase filters run side by side over the samples: the same values as
  // filtered_envelope gives for each, in a third of the passes over memory.
  const Biquad filters[3] = {biquad_lowpass(kLowCornerHz, sr), biquad_highpass(kHighCornerHz, sr),
                             biquad_highpass(kWideCornerHz, sr)};
  std::vector<float> y[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  {
    BiquadState st[3];
    for (std::size_t i = 0; i < n; ++i) {
      const double in = samples[i];
      y[0][i] = static_cast<float>(st[0].step(filters[0], in));
      y[1][i] = static_cast<float>(st[1].step(filters[1], in));
      y[2][i] = static_cast<float>(st[2].step(filters[2], in));
    }
  }
  {
    BiquadState st[3];
    for (std::size_t i = n; i-- > 0;) {
      y[0][i] = static_cast<float>(st[0].step(filters[0], y[0][i]));
      y[1][i] = static_cast<float>(st[1].step(filters[1], y[1][i]));
      y[2][i] = static_cast<float>(st[2].step(filters[2], y[2][i]));
    }
  }
  Refiner r;
  r.low_env = rms_block_max(y[0], window_samples(sr, 4.0));
  r.high_env = rms_block_max(y[1], window_samples(sr, 1.0));
  r.wide_env = rms_block_max(y[2], window_samples(sr, 1.5));
  r.env_rate = sr * 0.25;
  return r;
}

double Refiner::attack(HitKind kind, double coarse) const {
  const std::vector<float>& env = (kind == HitKind::snare || kind == HitKind::hat || kind == HitKind::clap)
                                      ? high_env
                                  : low_kind(kind) ? low_env
                                                   : wide_env;
  const auto n = static_cast<std::int64_t>(env.size());
  const double r = env_rate;
  if (n == 0 || !std::isfinite(coarse)) return coarse;

  const double post = low_kind(kind) ? kPostLowSeconds : kPostOtherSeconds;
  const std::int64_t lo = std::max<std::int64_t>(round_index((coarse - kPreSeconds) * r), 0);
  const std::int64_t hi = std::min(std::max<std::int64_t>(round_index((coarse + post) * r), 0), n - 1);
  if (lo >= hi) return coarse;

  std::int64_t peak = lo;
  for (std::int64_t i = lo + 1; i <= hi; ++i) {
    if (env[i] > env[peak]) peak = i;
  }

  const std::int64_t back = std::min({round_index(r * kFootSeconds), n - 1, peak});
  std::int64_t foot = peak;
  {
    std::int64_t least = std::max<std::int64_t>(peak - back, 0);
    for (std::int64_t i = least + 1; i <= peak; ++i) {
      if (env[i] < env[least]) least = i;
    }
    if (env[least] < env[peak]) foot = least;
  }

  const float vp = env[peak];
  const float vf = env[foot];
  if (vp <= kMinRise * vf) return coarse;  // too small a rise to place

  const float level = vf + kLevel * (vp - vf);
  std::int64_t i = peak;
  while (i > foot && env[i] > level) --i;

  const double x0 = env[i];
  const double x1 = env[std::min(i + 1, n - 1)];
  double frac = 0.0;
  if (std::abs(x1 - x0) > 1e-12) frac = std::clamp((static_cast<double>(level) - x0) / (x1 - x0), 0.0, 1.0);

  double t = (static_cast<double>(i) + frac) / r;
  if (low_kind(kind)) t += kLowOffsetSeconds;
  return t;
}

double band_burst(std::span<const float> samples, std::uint32_t rate, double lo, double hi, double t) {
  const double sr = static_cast<double>(rate);
  const auto n = static_cast<std::int64_t>(samples.size());
  const auto at = [&](double seconds) { return std::clamp<std::int64_t>(round_index(seconds * sr), 0, n); };
  if (!std::isfinite(t)) return 0.0;
  const std::int64_t s0 = at(t);
  const std::int64_t s1 = at(t + 0.06);
  const std::int64_t pre = at(t - 0.02);
  if (s1 <= s0 + 8) return 0.0;

  // The 20 ms before t let the causal filters settle.
  std::vector<float> y(samples.begin() + pre, samples.begin() + s1);
  biquad_filter(y, biquad_highpass(lo, sr));
  biquad_filter(y, biquad_lowpass(std::min(hi, 0.45 * sr), sr));
  double energy = 0.0;
  for (std::int64_t i = s0 - pre; i < s1 - pre; ++i)
    energy += static_cast<double>(y[i]) * static_cast<double>(y[i]);
  return energy;
}

}  // namespace tamrix::analysis
