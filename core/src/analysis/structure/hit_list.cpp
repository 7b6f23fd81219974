#include "analysis/structure/hit_list.hpp"

#include "dsp/round.hpp"
#include "dsp/stats.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/rhythm/hits.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tamrix::analysis {
namespace {

constexpr double kEchoReach = 0.12;   // beats
constexpr double kLocalWindow = 4.0;  // seconds either side for p
constexpr float kLocalFloor = 0.05f;
constexpr double kLocalQuantile = 0.9;
constexpr std::uint8_t kMinBeatsPerBar = 2;
constexpr std::uint8_t kMaxBeatsPerBar = 12;

// The accent of an onset: how unrepeated, how sudden, how wide and how brightening it is.
constexpr std::array<std::array<float, 2>, 3> kContrastBands{
    {{30.0f, 150.0f}, {150.0f, 4000.0f}, {4000.0f, 16000.0f}}};
constexpr double kContrastQuantile = 0.9;
constexpr float kContrastFloor = 1e-12f;
constexpr float kRepeatStrengthBias = 0.02f;
constexpr float kRepeatEchoBias = 0.1f;
constexpr float kRepeatBase = 3.0f;  // an onset this many times its echo counts as unrepeated
constexpr float kQuietDb = -90.0f;
constexpr double kPeakAfter = 0.08;  // s: the loudness peak of the onset
constexpr double kLevelFrom = 0.4;   // s before: the level it jumps from
constexpr double kLevelTo = 0.04;
constexpr float kFullJumpDb = 10.0f;
constexpr double kHighAfterFrom = 0.1;  // s: the high band after the onset ...
constexpr double kHighAfterTo = 0.4;
constexpr double kHighBeforeFrom = 0.3;  // ... against the high band before it
constexpr double kHighBeforeTo = 0.03;
constexpr float kFullBrightening = 1.2f;
constexpr float kRampStart = 0.1f;  // strength where the accent starts to count
constexpr float kRampSlope = 4.0f;
constexpr float kRepeatWeight = 0.45f;
constexpr float kJumpWeight = 0.2f;
constexpr float kContrastWeight = 0.15f;
constexpr float kBrightWeight = 0.2f;

// Mean of curve over frames lo ... hi, both included and clipped to the curve; 0 when none is left.
float mean_frames(std::span<const float> curve, std::size_t lo, std::size_t hi) {
  if (curve.empty()) return 0.0f;
  hi = std::min(hi, curve.size() - 1);
  if (lo > hi) return 0.0f;
  double sum = 0.0;
  for (std::size_t i = lo; i <= hi; ++i) sum += curve[i];
  return static_cast<float>(sum / static_cast<double>(hi - lo + 1));
}

// The frames of the loudness curve as the accent reads them: round(x × fps), clipped to the curve.
struct AccentFrames {
  double fps;
  std::size_t len;
  std::size_t operator()(double x) const {
    return len == 0 ? 0 : std::min<std::size_t>(dsp::round_count(x * fps), len - 1);
  }
};

// Band contrasts at the frame after each onset, each divided by its song-wide 0.9-quantile and
// capped at 1, averaged over the three bands.
std::vector<float> onset_contrasts(std::span<const Hit> hits, std::span<const std::size_t> onsets,
                                   const dsp::BandSpectrogram& spec, const AccentFrames& frame) {
  const std::size_t n = onsets.size();
  std::array<std::vector<float>, 3> x;
  for (auto& v : x) v.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t g =
        spec.frames == 0 ? 0 : std::min<std::uint64_t>(frame(hits[onsets[i]].t) + 1, spec.frames - 1);
    for (std::size_t k = 0; k < 3; ++k)
      x[k][i] = band_contrast(spec, spec.mags, g, kContrastBands[k][0], kContrastBands[k][1]);
  }
  std::array<float, 3> q{};
  for (std::size_t k = 0; k < 3; ++k) q[k] = std::max(dsp::quantile(x[k], kContrastQuantile), kContrastFloor);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] =
        (std::min(x[0][i] / q[0], 1.0f) + std::min(x[1][i] / q[1], 1.0f) + std::min(x[2][i] / q[2], 1.0f)) /
        3.0f;
  }
  return out;
}

// The onsets by beat position, for the echoes of an onset in the neighbouring bars.
class Echoes {
 public:
  Echoes(std::span<const Hit> hits, std::span<const std::size_t> onsets, double bpb) : bpb_(bpb) {
    by_b_.resize(onsets.size());
    for (std::size_t i = 0; i < onsets.size(); ++i) by_b_[i] = {hits[onsets[i]].b, hits[onsets[i]].s};
    std::stable_sort(by_b_.begin(), by_b_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    b_lo_ = hits[onsets.front()].b - bpb;
    b_hi_ = hits[onsets.back()].b + bpb;
  }

  // The strongest onset one or two bars before or after position b, within kEchoReach beats.
  float strongest(double b) const {
    float m = 0.0f;
    for (double d : {-2.0 * bpb_, -bpb_, bpb_, 2.0 * bpb_}) {
      const double at = b + d;
      if (at >= b_lo_ && at <= b_hi_) m = std::max(m, near(at));
    }
    return m;
  }

 private:
  float near(double at) const {
    auto it = std::lower_bound(by_b_.begin(), by_b_.end(), at - kEchoReach,
                               [](const auto& p, double v) { return p.first < v; });
    float best = 0.0f;
    for (; it != by_b_.end() && it->first <= at + kEchoReach; ++it) best = std::max(best, it->second);
    return best;
  }

  double bpb_;
  std::vector<std::pair<double, float>> by_b_;
  double b_lo_ = 0.0;
  double b_hi_ = 0.0;
};

// The rise of the loudness into the onset's peak, 10 dB counting as 1.
float loudness_jump(std::span<const float> loud_db, const AccentFrames& frame, double t) {
  float peak = kQuietDb;
  for (std::size_t f = frame(t), e = frame(t + kPeakAfter); f <= e; ++f) peak = std::max(peak, loud_db[f]);
  const std::size_t r0 = frame(t - kLevelFrom);
  const float before = mean_frames(loud_db, r0, std::max(r0, frame(t - kLevelTo)));
  return std::clamp((peak - before) / kFullJumpDb, 0.0f, 1.0f);
}

// How much brighter the high band is after the onset than before it.
float brightening(std::span<const float> high_log, const AccentFrames& frame, double t) {
  const std::size_t h1 = frame(t + kHighAfterFrom);
  const std::size_t h0 = frame(t - kHighBeforeFrom);
  const float after = mean_frames(high_log, h1, std::max(h1, frame(t + kHighAfterTo)));
  const float earlier = mean_frames(high_log, h0, std::max(h0, frame(t - kHighBeforeTo)));
  return std::clamp((after - earlier) / kFullBrightening, 0.0f, 1.0f);
}

}  // namespace

std::vector<Hit> assemble_hits(const KindLists& lists, std::span<const double> beats, std::uint8_t bpb,
                               double fps, const dsp::BandSpectrogram& spec, std::span<const float> loud_db,
                               std::span<const float> high_log) {
  std::vector<Hit> hits;
  hits.reserve(lists.kick.size() + lists.snare.size() + lists.clap.size() + lists.hat.size() +
               lists.onset.size() + lists.bass.size());
  for (std::span<const Hit> list :
       {lists.kick, lists.snare, lists.clap, lists.hat, lists.onset, lists.bass}) {
    hits.insert(hits.end(), list.begin(), list.end());
  }
  for (Hit& h : hits) h.b = beat_position(h.t, beats);
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  onset_accents(hits, bpb, fps, spec, loud_db, high_log);
  normalize_hit_strengths(hits);
  return hits;
}

void onset_accents(std::vector<Hit>& hits, std::uint8_t bpb_in, double fps, const dsp::BandSpectrogram& spec,
                   std::span<const float> loud_db, std::span<const float> high_log) {
  std::vector<std::size_t> onsets;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].kind == HitKind::onset) onsets.push_back(i);
  }
  if (onsets.empty()) return;
  const double bpb = std::clamp<std::uint8_t>(bpb_in, kMinBeatsPerBar, kMaxBeatsPerBar);
  const AccentFrames frame{fps, loud_db.size()};
  const std::vector<float> contrast = onset_contrasts(hits, onsets, spec, frame);
  const Echoes echoes(hits, onsets, bpb);

  for (std::size_t i = 0; i < onsets.size(); ++i) {
    Hit& h = hits[onsets[i]];
    const float s = h.s;
    const float m = echoes.strongest(h.b);
    const float rep =
        std::clamp(static_cast<float>(std::log((s + kRepeatStrengthBias) / (m + kRepeatEchoBias)) /
                                      std::log(kRepeatBase)),
                   0.0f, 1.0f);
    float jump = 0.0f;
    float bright = 0.0f;
    if (!loud_db.empty()) {
      jump = loudness_jump(loud_db, frame, h.t);
      bright = brightening(high_log, frame, h.t);
    }
    const float ramp_x = std::clamp((s - kRampStart) * kRampSlope, 0.0f, 1.0f);
    const float ramp = ramp_x * ramp_x * (3.0f - 2.0f * ramp_x);
    const float a = ramp * (kRepeatWeight * rep + kJumpWeight * jump + kContrastWeight * contrast[i] +
                            kBrightWeight * bright);
    h.a = std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
  }
}

void normalize_hit_strengths(std::vector<Hit>& hits) {
  constexpr std::array<HitKind, 7> kinds{HitKind::kick, HitKind::snare, HitKind::hat,  HitKind::onset,
                                         HitKind::clap, HitKind::bass,  HitKind::vocal};
  std::vector<std::size_t> idx;
  std::vector<float> s;
  for (HitKind kind : kinds) {
    idx.clear();
    s.clear();
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (hits[i].kind == kind) {
        idx.push_back(i);
        s.push_back(hits[i].s);
      }
    }
    // The window [lo, hi) of the kind's hits within ±4 s, both ends moving only forward.
    std::size_t lo = 0, hi = 0;
    for (std::size_t j = 0; j < idx.size(); ++j) {
      const double t = hits[idx[j]].t;
      while (lo < j && hits[idx[lo]].t < t - kLocalWindow) ++lo;
      hi = std::max(hi, j + 1);
      while (hi < idx.size() && hits[idx[hi]].t <= t + kLocalWindow) ++hi;
      const float q = dsp::quantile(std::span<const float>(s).subspan(lo, hi - lo), kLocalQuantile);
      const float p = hits[idx[j]].s / std::max(q, kLocalFloor);
      hits[idx[j]].p = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
    }
  }
}

}  // namespace tamrix::analysis
