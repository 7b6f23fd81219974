#include "analysis/rhythm/attacks.hpp"

#include "dsp/dsp.hpp"

#include <algorithm>
#include <array>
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

// The RMS envelope of a signal given in order, a block at a time (window w, as dsp::rms_envelope
// computes it: f32 squares, f64 running sums, the mean stored as f32), reduced to block maxima of
// 4. Only the running sums the window still needs are kept.
class RmsBlockMax {
 public:
  RmsBlockMax(std::size_t n, std::uint64_t w) : n_(n), h_(w / 2), out_((n + 3) / 4, 0.0f) {
    sums_.push_back(0.0);
  }

  // Takes the next values of the signal and works out every envelope value they complete.
  void push(std::span<const float> y) {
    const std::size_t old_size = sums_.size();
    sums_.resize(old_size + y.size());
    double* out = sums_.data() + old_size;
    double sum = sum_;
    for (std::size_t k = 0; k < y.size(); ++k) {
      const float sq = y[k] * y[k];
      sum = sum + static_cast<double>(sq);
      out[k] = sum;
    }
    sum_ = sum;
    summed_ += y.size();
    // Value i needs the sums up to min(n, i + h + 1).
    emit_until(summed_ == n_ ? n_ : (summed_ > h_ ? summed_ - h_ : 0));
    // Sums before the window of the next value are no longer read.
    const std::size_t keep_from = next_ >= h_ ? next_ - h_ : 0;
    if (keep_from - base_ >= kTrimAt) {
      sums_.erase(sums_.begin(), sums_.begin() + static_cast<std::ptrdiff_t>(keep_from - base_));
      base_ = keep_from;
    }
  }

  std::vector<float> take() { return std::move(out_); }

 private:
  static constexpr std::size_t kTrimAt = 8192;

  // Sum of the first k squares.
  double sum_at(std::size_t k) const { return sums_[k - base_]; }

  void emit_until(std::size_t end) {
    // Values h ... n - h - 1 have whole windows: lo = i - h, hi = i + h + 1.
    const std::size_t whole_to = n_ > h_ ? n_ - h_ : 0;
    for (; next_ < end && next_ < h_; ++next_) emit_edge(next_);
    const std::size_t stop = std::min(end, whole_to);
    if (next_ < stop) {
      const auto width = static_cast<double>(2 * h_ + 1);
      const double* lo = sums_.data() + (next_ - h_ - base_);
      const double* hi = sums_.data() + (next_ + h_ + 1 - base_);
      for (std::size_t k = 0, count = stop - next_; k < count; ++k) {
        const auto mean = static_cast<float>((hi[k] - lo[k]) / width);
        const float v = std::sqrt(std::max(mean, 0.0f));
        float& block = out_[(next_ + k) / 4];
        block = std::max(block, v);
      }
      next_ = stop;
    }
    for (; next_ < end; ++next_) emit_edge(next_);
  }

  void emit_edge(std::size_t i) {
    const std::size_t lo = i >= h_ ? i - h_ : 0;
    const std::size_t hi = h_ >= n_ - i ? n_ : i + h_ + 1;
    const auto mean = static_cast<float>((sum_at(hi) - sum_at(lo)) / static_cast<double>(hi - lo));
    const float v = std::sqrt(std::max(mean, 0.0f));
    float& block = out_[i / 4];
    block = std::max(block, v);
  }

  std::size_t n_;
  std::uint64_t h_;
  std::vector<float> out_;
  std::vector<double> sums_;  // sums_[k - base_] = sum of the first k squares
  std::size_t base_ = 0;
  double sum_ = 0.0;
  std::size_t summed_ = 0;  // values taken so far
  std::size_t next_ = 0;    // the next envelope value to work out
};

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
  // The three zero-phase filters run side by side over the samples, a block at a time, and give
  // the same values as filtered_envelope gives for each. No whole-song filtered copy is kept:
  // fresh memory costs more than filtering a block again. A first pass keeps the forward
  // filters' states at each block's start; a second, backwards over the blocks, keeps the
  // backward filters' states at each block's end; a third filters each block forwards and
  // backwards from those states and feeds the envelopes in order.
  const Biquad filters[kRefinerFilters] = {biquad_lowpass(kLowCornerHz, sr),
                                           biquad_highpass(kHighCornerHz, sr),
                                           biquad_highpass(kWideCornerHz, sr)};
  using States = std::array<BiquadState, kRefinerFilters>;
  const std::size_t blocks = (n + kRefinerBlock - 1) / kRefinerBlock;
  const auto block_start = [](std::size_t b) { return b * kRefinerBlock; };
  const auto block_end = [n](std::size_t b) { return std::min(n, (b + 1) * kRefinerBlock); };

  std::vector<States> forward_at(blocks);
  {
    States st{};
    for (std::size_t b = 0; b < blocks; ++b) {
      forward_at[b] = st;
      for (std::size_t i = block_start(b), end = block_end(b); i < end; ++i) {
        const double in = samples[i];
        for (std::size_t k = 0; k < kRefinerFilters; ++k) st[k].step(filters[k], in);
      }
    }
  }
  // z[k][j]: filter k's value at sample block_start(b) + j.
  std::array<std::vector<float>, kRefinerFilters> z;
  for (auto& row : z) row.resize(std::min(n, kRefinerBlock));
  const auto forward_block = [&](std::size_t b) {
    States st = forward_at[b];
    const std::size_t start = block_start(b);
    for (std::size_t i = start, end = block_end(b); i < end; ++i) {
      const double in = samples[i];
      for (std::size_t k = 0; k < kRefinerFilters; ++k)
        z[k][i - start] = static_cast<float>(st[k].step(filters[k], in));
    }
  };

  std::vector<States> backward_at(blocks);
  {
    States st{};
    for (std::size_t b = blocks; b-- > 0;) {
      backward_at[b] = st;
      forward_block(b);
      for (std::size_t j = block_end(b) - block_start(b); j-- > 0;) {
        for (std::size_t k = 0; k < kRefinerFilters; ++k) st[k].step(filters[k], z[k][j]);
      }
    }
  }

  std::array<RmsBlockMax, kRefinerFilters> env{RmsBlockMax(n, window_samples(sr, 4.0)),
                                               RmsBlockMax(n, window_samples(sr, 1.0)),
                                               RmsBlockMax(n, window_samples(sr, 1.5))};
  for (std::size_t b = 0; b < blocks; ++b) {
    forward_block(b);
    States st = backward_at[b];
    const std::size_t len = block_end(b) - block_start(b);
    for (std::size_t j = len; j-- > 0;) {
      for (std::size_t k = 0; k < kRefinerFilters; ++k)
        z[k][j] = static_cast<float>(st[k].step(filters[k], z[k][j]));
    }
    for (std::size_t k = 0; k < kRefinerFilters; ++k) env[k].push(std::span<const float>(z[k]).first(len));
  }
  Refiner r;
  r.low_env = env[0].take();
  r.high_env = env[1].take();
  r.wide_env = env[2].take();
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
