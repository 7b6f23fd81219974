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

// Mean of curve over frames lo ... hi, both included and clipped to the curve; 0 when none is left.
float mean_frames(std::span<const float> curve, std::size_t lo, std::size_t hi) {
  if (curve.empty()) return 0.0f;
  hi = std::min(hi, curve.size() - 1);
  if (lo > hi) return 0.0f;
  double sum = 0.0;
  for (std::size_t i = lo; i <= hi; ++i) sum += curve[i];
  return static_cast<float>(sum / static_cast<double>(hi - lo + 1));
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
  const double bpb = std::clamp<std::uint8_t>(bpb_in, 2, 12);
  const std::size_t len = loud_db.size();
  const auto frame = [&](double x) -> std::size_t {
    return len == 0 ? 0 : std::min<std::size_t>(dsp::round_count(x * fps), len - 1);
  };

  // Band contrasts at the frame after each onset, and their song-wide 0.9-quantiles.
  const std::size_t n = onsets.size();
  std::array<std::vector<float>, 3> x;
  for (auto& v : x) v.resize(n);
  constexpr std::array<std::array<float, 2>, 3> ranges{
      {{30.0f, 150.0f}, {150.0f, 4000.0f}, {4000.0f, 16000.0f}}};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t g =
        spec.frames == 0 ? 0 : std::min<std::uint64_t>(frame(hits[onsets[i]].t) + 1, spec.frames - 1);
    for (std::size_t k = 0; k < 3; ++k)
      x[k][i] = band_contrast(spec, spec.mags, g, ranges[k][0], ranges[k][1]);
  }
  std::array<float, 3> q{};
  for (std::size_t k = 0; k < 3; ++k) q[k] = std::max(dsp::quantile(x[k], 0.9), 1e-12f);

  // The onsets by beat position, for the echoes in neighbouring bars.
  std::vector<std::pair<double, float>> by_b(n);
  for (std::size_t i = 0; i < n; ++i) by_b[i] = {hits[onsets[i]].b, hits[onsets[i]].s};
  std::stable_sort(by_b.begin(), by_b.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const double b_lo = hits[onsets.front()].b - bpb;
  const double b_hi = hits[onsets.back()].b + bpb;
  const auto echo = [&](double at) {
    auto it = std::lower_bound(by_b.begin(), by_b.end(), at - kEchoReach,
                               [](const auto& p, double v) { return p.first < v; });
    float best = 0.0f;
    for (; it != by_b.end() && it->first <= at + kEchoReach; ++it) best = std::max(best, it->second);
    return best;
  };

  for (std::size_t i = 0; i < n; ++i) {
    Hit& h = hits[onsets[i]];
    const double t = h.t;
    const float s = h.s;

    float m = 0.0f;
    for (double d : {-2.0 * bpb, -bpb, bpb, 2.0 * bpb}) {
      const double at = h.b + d;
      if (at >= b_lo && at <= b_hi) m = std::max(m, echo(at));
    }
    const float rep =
        std::clamp(static_cast<float>(std::log((s + 0.02f) / (m + 0.1f)) / std::log(3.0f)), 0.0f, 1.0f);

    float jump = 0.0f;
    float bright = 0.0f;
    if (len > 0) {
      float peak = -90.0f;
      for (std::size_t f = frame(t), e = frame(t + 0.08); f <= e; ++f) peak = std::max(peak, loud_db[f]);
      const std::size_t r0 = frame(t - 0.4);
      const float before = mean_frames(loud_db, r0, std::max(r0, frame(t - 0.04)));
      jump = std::clamp((peak - before) / 10.0f, 0.0f, 1.0f);
      const std::size_t h1 = frame(t + 0.1);
      const std::size_t h0 = frame(t - 0.3);
      const float after = mean_frames(high_log, h1, std::max(h1, frame(t + 0.4)));
      const float earlier = mean_frames(high_log, h0, std::max(h0, frame(t - 0.03)));
      bright = std::clamp((after - earlier) / 1.2f, 0.0f, 1.0f);
    }
    const float contrast =
        (std::min(x[0][i] / q[0], 1.0f) + std::min(x[1][i] / q[1], 1.0f) + std::min(x[2][i] / q[2], 1.0f)) /
        3.0f;

    const float ramp_x = std::clamp((s - 0.1f) * 4.0f, 0.0f, 1.0f);
    const float ramp = ramp_x * ramp_x * (3.0f - 2.0f * ramp_x);
    const float a = ramp * (0.45f * rep + 0.2f * jump + 0.15f * contrast + 0.2f * bright);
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
      const float q = dsp::quantile(std::span<const float>(s).subspan(lo, hi - lo), 0.9);
      const float p = hits[idx[j]].s / std::max(q, kLocalFloor);
      hits[idx[j]].p = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
    }
  }
}

}  // namespace tamrix::analysis
