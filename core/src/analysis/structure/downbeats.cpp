#include "analysis/structure/downbeats.hpp"

#include "dsp/fft.hpp"
#include "dsp/round.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix::analysis {
namespace {

using dsp::round_index;

constexpr double kMinChromaHz = 55.0;
constexpr double kMaxChromaHz = 2000.0;
constexpr double kHitReach = 0.03;          // seconds either side of a beat
constexpr std::int64_t kKickEnvReach = 7;   // frames
constexpr std::int64_t kStrengthReach = 6;  // frames
constexpr float kNormFloor = 1e-9f;

// Non-negative remainder of a by m (m > 0).
std::int64_t floor_mod(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

std::int64_t floor_div(std::int64_t a, std::int64_t m) { return (a - floor_mod(a, m)) / m; }

// Greatest s of the hits with t - reach <= hit t <= t + reach (hits in time order); 0 when none.
float strongest_near(std::span<const Hit> hits, double t, double reach) {
  auto it =
      std::lower_bound(hits.begin(), hits.end(), t - reach, [](const Hit& h, double v) { return h.t < v; });
  float best = 0.0f;
  for (; it != hits.end() && it->t <= t + reach; ++it) best = std::max(best, it->s);
  return best;
}

// Divides the list by its mean when that mean is above the floor.
void normalise_by_mean(std::vector<float>& x) {
  if (x.empty()) return;
  float sum = 0.0f;
  for (float v : x) sum += v;
  const float mean = sum / static_cast<float>(x.size());
  if (mean > kNormFloor) {
    for (float& v : x) v /= mean;
  }
}

// Mean of curve over the frames lo ... hi, both included (indices already inside the curve).
float curve_mean(std::span<const float> curve, std::size_t lo, std::size_t hi) {
  double sum = 0.0;
  for (std::size_t i = lo; i <= hi; ++i) sum += curve[i];
  return static_cast<float>(sum / static_cast<double>(hi - lo + 1));
}

float dot12(const std::array<float, 12>& a, const std::array<float, 12>& b) {
  float s = 0.0f;
  for (std::size_t i = 0; i < 12; ++i) s += a[i] * b[i];
  return s;
}

void normalise12(std::array<float, 12>& v) {
  float sq = 0.0f;
  for (float x : v) sq += x * x;
  const float len = std::max(std::sqrt(sq), kNormFloor);
  for (float& x : v) x /= len;
}

struct BeatRange {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

// The beats of each tempo segment as index ranges; beats no segment claims (only with odd
// segment lists) form ranges of their own so that every beat is numbered.
std::vector<BeatRange> segment_ranges(std::span<const double> beats, std::span<const TempoSeg> tempo) {
  std::vector<BeatRange> out;
  const std::size_t m = beats.size();
  if (tempo.empty()) {
    if (m > 0) out.push_back({0, m});
    return out;
  }
  const auto first_at_or_after = [&](double x) {
    return static_cast<std::size_t>(std::lower_bound(beats.begin(), beats.end(), x) - beats.begin());
  };
  std::size_t done = 0;
  for (std::size_t s = 0; s < tempo.size(); ++s) {
    std::size_t lo = first_at_or_after(tempo[s].start);
    std::size_t hi = s + 1 == tempo.size() ? m : first_at_or_after(tempo[s].end);
    lo = std::max(lo, done);
    if (lo > done) out.push_back({done, lo});
    if (hi <= lo) {
      done = lo;
      continue;
    }
    out.push_back({lo, hi});
    done = hi;
  }
  if (done < m) out.push_back({done, m});
  return out;
}

}  // namespace

Chroma chroma(std::span<const float> samples, std::uint32_t sr) {
  Chroma c;
  const std::uint32_t rate = std::max<std::uint32_t>(sr, 1);
  const std::size_t n = rate / 256 > 124 ? 8192 : 4096;
  const std::size_t hop = n / 4;
  c.hop = static_cast<double>(hop) / static_cast<double>(rate);
  const std::size_t count = samples.size() / hop + 1;

  const dsp::FftPlan* plan = dsp::FftPlan::get(n, dsp::FftDirection::forward);
  if (plan == nullptr) {
    c.frames.assign(count, std::array<float, 12>{});
    return c;
  }

  std::vector<float> window(n);
  for (std::size_t i = 0; i < n; ++i) {
    window[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
  }

  // Pitch class of every contributing bin.
  const double df = static_cast<double>(rate) / static_cast<double>(n);
  const auto k_lo = static_cast<std::size_t>(std::ceil(kMinChromaHz / df));
  const std::size_t k_hi =
      std::min<std::size_t>(n / 2, static_cast<std::size_t>(std::floor(kMaxChromaHz / df)));
  std::vector<std::uint8_t> pitch_class;
  for (std::size_t k = k_lo; k <= k_hi; ++k) {
    const double midi = 12.0 * std::log2(static_cast<double>(k) * df / 440.0) + 69.0;
    pitch_class.push_back(static_cast<std::uint8_t>(floor_mod(round_index(midi), 12)));
  }

  dsp::ComplexBuffer buf(n);
  const auto total = static_cast<std::int64_t>(samples.size());
  c.frames.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const std::int64_t base = static_cast<std::int64_t>(j * hop) - static_cast<std::int64_t>(n / 2);
    // Only the part of the frame that overlaps the signal reads samples; the rest is zero.
    const std::int64_t i_lo = std::clamp<std::int64_t>(-base, 0, static_cast<std::int64_t>(n));
    const std::int64_t i_hi = std::clamp<std::int64_t>(total - base, i_lo, static_cast<std::int64_t>(n));
    std::complex<float>* z = buf.data();
    for (std::int64_t i = 0; i < i_lo; ++i) z[i] = {0.0f, 0.0f};
    for (std::int64_t i = i_lo; i < i_hi; ++i) {
      z[i] = {samples[static_cast<std::size_t>(base + i)] * window[static_cast<std::size_t>(i)], 0.0f};
    }
    for (std::int64_t i = i_hi; i < static_cast<std::int64_t>(n); ++i) z[i] = {0.0f, 0.0f};
    plan->execute(buf);
    std::array<float, 12> sums{};
    for (std::size_t k = k_lo; k <= k_hi; ++k) {
      const std::complex<float> v = buf[k];
      sums[pitch_class[k - k_lo]] += std::sqrt(v.real() * v.real() + v.imag() * v.imag());
    }
    normalise12(sums);
    c.frames[j] = sums;
  }
  return c;
}

std::array<float, 12> chroma_mean(const Chroma& c, double a, double b) {
  std::array<float, 12> sum{};
  if (c.frames.empty() || !(c.hop > 0.0)) return sum;
  const auto last = static_cast<std::int64_t>(c.frames.size()) - 1;
  const std::int64_t i0 = std::clamp<std::int64_t>(round_index(a / c.hop), 0, last);
  const std::int64_t i1 = std::max(std::clamp<std::int64_t>(round_index(b / c.hop), 0, last), i0);
  for (std::int64_t i = i0; i <= i1; ++i) {
    const auto& f = c.frames[static_cast<std::size_t>(i)];
    for (std::size_t p = 0; p < 12; ++p) sum[p] += f[p];
  }
  normalise12(sum);
  return sum;
}

std::vector<Beat> downbeats(std::span<const double> beats, std::span<const TempoSeg> tempo,
                            std::uint8_t bpb_in, std::span<const Hit> kicks, std::span<const Hit> snares,
                            const OnsetFeatures& features, double fps, std::span<const float> samples,
                            std::uint32_t sr) {
  std::vector<Beat> out;
  if (beats.empty()) return out;
  const auto bpb = static_cast<std::int64_t>(std::clamp<std::uint8_t>(bpb_in, 2, 12));
  out.resize(beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) out[i].t = beats[i];

  const std::span<const float> kick_env = features.kick;
  const std::span<const float> loud = features.loud_db;
  const std::vector<BeatRange> ranges = segment_ranges(beats, tempo);

  // The chroma is needed only when some segment is long enough to be analysed.
  bool any_long = false;
  for (const BeatRange& r : ranges) any_long = any_long || static_cast<std::int64_t>(r.hi - r.lo) >= 4 * bpb;
  Chroma chr;
  if (any_long) chr = chroma(samples, sr);

  std::int64_t bar_base = 0;
  for (const BeatRange& r : ranges) {
    const std::span<const double> t = beats.subspan(r.lo, r.hi - r.lo);
    const auto m = static_cast<std::int64_t>(t.size());
    std::int64_t phase = 0;
    if (m >= 4 * bpb) {
      const auto um = static_cast<std::size_t>(m);
      std::vector<float> kick(um, 0.0f), snare(um, 0.0f), harm(um, 0.0f), loudness(um, 0.0f);
      for (std::size_t k = 0; k < um; ++k) {
        float env = 0.0f;
        const std::int64_t f = round_index(fps * t[k]);
        for (std::int64_t g = f - kKickEnvReach; g <= f + kKickEnvReach; ++g) {
          if (g >= 0 && g < static_cast<std::int64_t>(kick_env.size())) env = std::max(env, kick_env[g]);
        }
        kick[k] = std::max(strongest_near(kicks, t[k], kHitReach), 0.3f * env);
        snare[k] = strongest_near(snares, t[k], kHitReach);
      }
      for (std::size_t k = 2; k + 3 <= um; ++k) {
        harm[k] = 1.0f - dot12(chroma_mean(chr, t[k - 2], t[k]), chroma_mean(chr, t[k], t[k + 2]));
      }
      if (!loud.empty()) {
        const std::size_t last = loud.size() - 1;
        const auto frame = [&](double x) -> std::size_t {
          const double v = fps * x;
          if (!(v > 0.0)) return 0;
          return v >= static_cast<double>(last) ? last : static_cast<std::size_t>(v);
        };
        for (std::size_t k = 1; k + 2 <= um; ++k) {
          const std::size_t a0 = frame(t[k]), a1 = std::max(a0, frame(t[k + 1]));
          const std::size_t b0 = frame(t[k - 1]), b1 = std::max(b0, frame(t[k]));
          const float diff = std::abs(curve_mean(loud, a0, a1) - curve_mean(loud, b0, b1));
          loudness[k] = std::min(diff, 12.0f) / 12.0f;
        }
      }
      normalise_by_mean(kick);
      normalise_by_mean(snare);
      normalise_by_mean(harm);
      normalise_by_mean(loudness);

      float best = 0.0f;
      for (std::int64_t p = 0; p < bpb; ++p) {
        float sum = 0.0f;
        for (std::int64_t k = 0; k < m; ++k) {
          const std::int64_t q = floor_mod(k - p, bpb);
          const auto i = static_cast<std::size_t>(k);
          if (q == 0) {
            sum += harm[i] + 0.6f * kick[i] - 0.35f * snare[i] + 0.8f * loudness[i];
          } else if (bpb == 4 && (q == 1 || q == 3)) {
            sum += 0.3f * snare[i] - 0.1f * kick[i] - 0.15f * harm[i];
          } else if (bpb == 4 && q == 2) {
            sum += 0.25f * kick[i] - 0.2f * snare[i];
          }
        }
        const float score = sum / static_cast<float>(m);
        if (p == 0 || score > best) {
          best = score;
          phase = p;
        }
      }
    }

    for (std::int64_t k = 0; k < m; ++k) {
      const std::int64_t d = k - phase;
      Beat& beat = out[r.lo + static_cast<std::size_t>(k)];
      const std::int64_t bar = bar_base + (phase != 0 ? 1 : 0) + floor_div(d, bpb);
      beat.bar = static_cast<std::int32_t>(std::clamp<std::int64_t>(bar, INT32_MIN, INT32_MAX));
      beat.n = static_cast<std::uint8_t>(floor_mod(d, bpb) + 1);
    }
    if (m > 0) bar_base = static_cast<std::int64_t>(out[r.hi - 1].bar) + 1;
  }

  // Strength: the strongest onset near the beat.
  const std::size_t frames = std::min(features.full.size(), features.kick.size());
  for (Beat& beat : out) {
    const std::int64_t f = round_index(fps * beat.t);
    float best = 0.0f;
    for (std::int64_t g = f - kStrengthReach; g <= f + kStrengthReach; ++g) {
      if (g < 0 || g >= static_cast<std::int64_t>(frames)) continue;
      const auto i = static_cast<std::size_t>(g);
      best = std::max(best, features.full[i] + 0.5f * features.kick[i]);
    }
    beat.s = std::isfinite(best) ? std::clamp(best / 1.2f, 0.0f, 1.0f) : 0.0f;
  }

  const auto first = std::find_if(out.begin(), out.end(), [](const Beat& b) { return b.n == 1; });
  if (first != out.end()) {
    const std::int32_t shift = first->bar;
    for (Beat& b : out) {
      b.bar = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(static_cast<std::int64_t>(b.bar) - shift, INT32_MIN, INT32_MAX));
    }
  }
  return out;
}

}  // namespace tamrix::analysis
