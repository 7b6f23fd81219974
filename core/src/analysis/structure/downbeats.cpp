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

// Chroma: longer frames from kLongChromaMinRate up, bins mapped to the nearest equal-tempered pitch.
constexpr std::uint32_t kLongChromaMinRate = 32000;
constexpr std::size_t kLongChromaFrame = 8192;
constexpr std::size_t kShortChromaFrame = 4096;
constexpr std::size_t kChromaHopsPerFrame = 4;
constexpr double kTuningHz = 440.0;  // A4
constexpr double kTuningMidi = 69.0;

// Phase search: a segment needs this many bars; the evidence per beat and its weights by position.
constexpr std::int64_t kMinPhaseBars = 4;
constexpr std::uint8_t kMinBeatsPerBar = 2;
constexpr std::uint8_t kMaxBeatsPerBar = 12;
constexpr float kKickEnvWeight = 0.3f;     // of the kick onset envelope beside the kick hits
constexpr float kMaxLoudnessStep = 12.0f;  // dB
constexpr float kDownbeatKick = 0.6f;
constexpr float kDownbeatSnare = 0.35f;
constexpr float kDownbeatLoudness = 0.8f;
constexpr float kBackbeatSnare = 0.3f;
constexpr float kBackbeatKick = 0.1f;
constexpr float kBackbeatHarmony = 0.15f;
constexpr float kThirdBeatKick = 0.25f;
constexpr float kThirdBeatSnare = 0.2f;

// Strength: broadband onset plus half the kick onset, 1.2 counting as full strength.
constexpr float kStrengthKick = 0.5f;
constexpr float kFullStrength = 1.2f;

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

std::vector<float> hann_window(std::size_t n) {
  std::vector<float> window(n);
  for (std::size_t i = 0; i < n; ++i) {
    window[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
  }
  return window;
}

// The FFT bins lo ... hi from kMinChromaHz to kMaxChromaHz and the pitch class of each.
struct ChromaBins {
  std::size_t lo = 0;
  std::size_t hi = 0;
  std::vector<std::uint8_t> pitch_class;
};

ChromaBins chroma_bins(std::uint32_t rate, std::size_t n) {
  ChromaBins bins;
  const double df = static_cast<double>(rate) / static_cast<double>(n);
  bins.lo = static_cast<std::size_t>(std::ceil(kMinChromaHz / df));
  bins.hi = std::min<std::size_t>(n / 2, static_cast<std::size_t>(std::floor(kMaxChromaHz / df)));
  for (std::size_t k = bins.lo; k <= bins.hi; ++k) {
    const double midi = 12.0 * std::log2(static_cast<double>(k) * df / kTuningHz) + kTuningMidi;
    bins.pitch_class.push_back(static_cast<std::uint8_t>(floor_mod(round_index(midi), 12)));
  }
  return bins;
}

// The windowed frame starting at sample `base` into buf; only the part of the frame that overlaps
// the signal reads samples, the rest is zero.
void load_frame(dsp::ComplexBuffer& buf, std::span<const float> samples, std::span<const float> window,
                std::int64_t base) {
  const auto n = static_cast<std::int64_t>(window.size());
  const auto total = static_cast<std::int64_t>(samples.size());
  const std::int64_t i_lo = std::clamp<std::int64_t>(-base, 0, n);
  const std::int64_t i_hi = std::clamp<std::int64_t>(total - base, i_lo, n);
  std::complex<float>* z = buf.data();
  for (std::int64_t i = 0; i < i_lo; ++i) z[i] = {0.0f, 0.0f};
  for (std::int64_t i = i_lo; i < i_hi; ++i) {
    z[i] = {samples[static_cast<std::size_t>(base + i)] * window[static_cast<std::size_t>(i)], 0.0f};
  }
  for (std::int64_t i = i_hi; i < n; ++i) z[i] = {0.0f, 0.0f};
}

// The evidence for a downbeat at each beat of a segment, each normalised by its mean.
struct BeatCues {
  std::vector<float> kick, snare, harm, loudness;
};

BeatCues beat_cues(std::span<const double> t, std::span<const Hit> kicks, std::span<const Hit> snares,
                   const OnsetFeatures& features, double fps, const Chroma& chr) {
  const std::span<const float> kick_env = features.kick;
  const std::span<const float> loud = features.loud_db;
  const std::size_t um = t.size();
  BeatCues c{std::vector<float>(um, 0.0f), std::vector<float>(um, 0.0f), std::vector<float>(um, 0.0f),
             std::vector<float>(um, 0.0f)};
  for (std::size_t k = 0; k < um; ++k) {
    float env = 0.0f;
    const std::int64_t f = round_index(fps * t[k]);
    for (std::int64_t g = f - kKickEnvReach; g <= f + kKickEnvReach; ++g) {
      if (g >= 0 && g < static_cast<std::int64_t>(kick_env.size())) env = std::max(env, kick_env[g]);
    }
    c.kick[k] = std::max(strongest_near(kicks, t[k], kHitReach), kKickEnvWeight * env);
    c.snare[k] = strongest_near(snares, t[k], kHitReach);
  }
  for (std::size_t k = 2; k + 3 <= um; ++k) {
    c.harm[k] = 1.0f - dot12(chroma_mean(chr, t[k - 2], t[k]), chroma_mean(chr, t[k], t[k + 2]));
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
      c.loudness[k] = std::min(diff, kMaxLoudnessStep) / kMaxLoudnessStep;
    }
  }
  normalise_by_mean(c.kick);
  normalise_by_mean(c.snare);
  normalise_by_mean(c.harm);
  normalise_by_mean(c.loudness);
  return c;
}

// The phase 0 ... bpb - 1 whose downbeats (and, in 4/4, weak beats) fit the cues best; the
// first phase wins ties.
std::int64_t best_phase(const BeatCues& c, std::int64_t m, std::int64_t bpb) {
  std::int64_t phase = 0;
  float best = 0.0f;
  for (std::int64_t p = 0; p < bpb; ++p) {
    float sum = 0.0f;
    for (std::int64_t k = 0; k < m; ++k) {
      const std::int64_t q = floor_mod(k - p, bpb);
      const auto i = static_cast<std::size_t>(k);
      if (q == 0) {
        sum += c.harm[i] + kDownbeatKick * c.kick[i] - kDownbeatSnare * c.snare[i] +
               kDownbeatLoudness * c.loudness[i];
      } else if (bpb == 4 && (q == 1 || q == 3)) {
        sum += kBackbeatSnare * c.snare[i] - kBackbeatKick * c.kick[i] - kBackbeatHarmony * c.harm[i];
      } else if (bpb == 4 && q == 2) {
        sum += kThirdBeatKick * c.kick[i] - kThirdBeatSnare * c.snare[i];
      }
    }
    const float score = sum / static_cast<float>(m);
    if (p == 0 || score > best) {
      best = score;
      phase = p;
    }
  }
  return phase;
}

// Each beat's strength: the strongest onset within kStrengthReach frames of it.
void set_strengths(std::vector<Beat>& out, const OnsetFeatures& features, double fps) {
  const std::size_t frames = std::min(features.full.size(), features.kick.size());
  for (Beat& beat : out) {
    const std::int64_t f = round_index(fps * beat.t);
    float best = 0.0f;
    for (std::int64_t g = f - kStrengthReach; g <= f + kStrengthReach; ++g) {
      if (g < 0 || g >= static_cast<std::int64_t>(frames)) continue;
      const auto i = static_cast<std::size_t>(g);
      best = std::max(best, features.full[i] + kStrengthKick * features.kick[i]);
    }
    beat.s = std::isfinite(best) ? std::clamp(best / kFullStrength, 0.0f, 1.0f) : 0.0f;
  }
}

// Bars counted from the first downbeat, which opens bar 0.
void rebase_bars(std::vector<Beat>& out) {
  const auto first = std::find_if(out.begin(), out.end(), [](const Beat& b) { return b.n == 1; });
  if (first == out.end()) return;
  const std::int32_t shift = first->bar;
  for (Beat& b : out) {
    b.bar = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(b.bar) - shift, INT32_MIN, INT32_MAX));
  }
}

}  // namespace

Chroma chroma(std::span<const float> samples, std::uint32_t sr, const dsp::Tasks& tasks) {
  Chroma c;
  const std::uint32_t rate = std::max<std::uint32_t>(sr, 1);
  const std::size_t n = rate >= kLongChromaMinRate ? kLongChromaFrame : kShortChromaFrame;
  const std::size_t hop = n / kChromaHopsPerFrame;
  c.hop = static_cast<double>(hop) / static_cast<double>(rate);
  const std::size_t count = samples.size() / hop + 1;

  const dsp::FftPlan* plan = dsp::FftPlan::get(n, dsp::FftDirection::forward);
  if (plan == nullptr) {
    c.frames.assign(count, std::array<float, 12>{});
    return c;
  }
  const std::vector<float> window = hann_window(n);
  const ChromaBins bins = chroma_bins(rate, n);
  c.frames.resize(count);
  // Each frame is computed on its own: runs of frames go to the workers, each with its buffer.
  dsp::run_ranges(tasks, count, 1, [&](std::size_t begin, std::size_t end) {
    dsp::ComplexBuffer buf(n);
    for (std::size_t j = begin; j < end; ++j) {
      load_frame(buf, samples, window, static_cast<std::int64_t>(j * hop) - static_cast<std::int64_t>(n / 2));
      plan->execute(buf);
      std::array<float, 12> sums{};
      for (std::size_t k = bins.lo; k <= bins.hi; ++k) {
        const std::complex<float> v = buf[k];
        sums[bins.pitch_class[k - bins.lo]] += std::sqrt(v.real() * v.real() + v.imag() * v.imag());
      }
      normalise12(sums);
      c.frames[j] = sums;
    }
  });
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
                            std::uint32_t sr, const dsp::Tasks& tasks, const Chroma* made) {
  std::vector<Beat> out;
  if (beats.empty()) return out;
  const auto bpb =
      static_cast<std::int64_t>(std::clamp<std::uint8_t>(bpb_in, kMinBeatsPerBar, kMaxBeatsPerBar));
  out.resize(beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) out[i].t = beats[i];
  const std::vector<BeatRange> ranges = segment_ranges(beats, tempo);

  // The chroma is needed only when some segment is long enough to be analysed.
  bool any_long = false;
  for (const BeatRange& r : ranges) {
    any_long = any_long || static_cast<std::int64_t>(r.hi - r.lo) >= kMinPhaseBars * bpb;
  }
  Chroma own;
  if (any_long && made == nullptr) own = chroma(samples, sr, tasks);
  const Chroma& chr = made != nullptr ? *made : own;

  std::int64_t bar_base = 0;
  for (const BeatRange& r : ranges) {
    const std::span<const double> t = beats.subspan(r.lo, r.hi - r.lo);
    const auto m = static_cast<std::int64_t>(t.size());
    std::int64_t phase = 0;
    if (m >= kMinPhaseBars * bpb) phase = best_phase(beat_cues(t, kicks, snares, features, fps, chr), m, bpb);
    for (std::int64_t k = 0; k < m; ++k) {
      const std::int64_t d = k - phase;
      Beat& beat = out[r.lo + static_cast<std::size_t>(k)];
      const std::int64_t bar = bar_base + (phase != 0 ? 1 : 0) + floor_div(d, bpb);
      beat.bar = static_cast<std::int32_t>(std::clamp<std::int64_t>(bar, INT32_MIN, INT32_MAX));
      beat.n = static_cast<std::uint8_t>(floor_mod(d, bpb) + 1);
    }
    if (m > 0) bar_base = static_cast<std::int64_t>(out[r.hi - 1].bar) + 1;
  }
  set_strengths(out, features, fps);
  rebase_bars(out);
  return out;
}

}  // namespace tamrix::analysis
