#include "analysis/rhythm/beats.hpp"

#include "analysis/signal/onset_features.hpp"
#include "dsp/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace tamrix::analysis {
namespace {

constexpr double kTransitionWeight = 100.0;  // penalty on log deviation from the period
constexpr float kSigmaPerPeriod = 0.03125f;
constexpr double kMinOnsetSpread = 1e-9;
constexpr double kChainEndShare = 0.5;  // of the median peak score the chain's end must reach
constexpr double kWeakBeatShare = 0.5;  // of the chain's RMS onset below which end beats go
constexpr float kStrongKick = 0.3f;
constexpr float kStrongOnset = 0.3f;
constexpr double kKickOnsetSnap = 0.01;  // seconds
constexpr double kPhaseTolerance = 0.015;
constexpr int kPhaseSteps = 32;
constexpr int kRefinePasses = 6;
constexpr double kInlierWindow = 0.035;
constexpr double kMaxPeriodChange = 0.03;
constexpr double kMatchWindow = 0.03;
constexpr double kMatchDistance = 0.015;
constexpr double kNoFitMs = 99.0;
constexpr double kAcceptResidualMs = 4.0;
constexpr double kAcceptHitFraction = 0.4;
constexpr double kAcceptBeatOffset = 0.125;  // periods
constexpr double kBoundarySearch = 10.0;     // seconds either side of a boundary between grids
constexpr double kNudgeWindow = 0.03;
constexpr double kMinTrackedGap = 0.15;
constexpr std::size_t kMinGridBeats = 8;
constexpr std::size_t kMinInliers = 3;
constexpr double kMinIndexSpread = 1e-12;
constexpr double kOutlierMedians = 4.0;   // residual medians beyond which an onset is shed
constexpr double kMinResidual = 0.002;    // s
constexpr double kSpanOnsetSlack = 0.05;  // s of evidence either side of a span
constexpr double kGridEdgeReach = 0.3;    // periods a grid reaches past the music's ends
constexpr double kGridHandOver = 0.5;     // periods before the next span where a grid stops
constexpr double kMinGridGap = 0.5;       // periods between grid beats

// First index of `onsets` (ascending by t) with t ≥ v.
std::size_t first_at_or_after(std::span<const GridOnset> onsets, double v) {
  return static_cast<std::size_t>(std::lower_bound(onsets.begin(), onsets.end(), v,
                                                   [](const GridOnset& o, double x) { return o.t < x; }) -
                                  onsets.begin());
}

std::size_t first_hit_at_or_after(std::span<const Hit> hits, double v) {
  return static_cast<std::size_t>(
      std::lower_bound(hits.begin(), hits.end(), v, [](const Hit& h, double x) { return h.t < x; }) -
      hits.begin());
}

// Distance of t to the nearest line of the grid (phase, period).
double grid_distance(double t, double phase, double period) {
  return std::abs(t - (phase + period * std::round((t - phase) / period)));
}

// The beat period in frames at each frame, from its tempo span; 0 where no span lies.
std::vector<double> frame_periods(std::size_t n, std::span<const TempoSpan> spans, double fps) {
  std::vector<double> period(n, 0.0);
  for (const TempoSpan& s : spans) {
    const std::size_t a = static_cast<std::size_t>(std::min<std::uint64_t>(s.start, n));
    const std::size_t z = static_cast<std::size_t>(std::min<std::uint64_t>(s.end, n));
    const double p = fps * 60.0 / s.bpm;
    for (std::size_t i = a; i < z; ++i) period[i] = p;
  }
  return period;
}

// The onset curve divided by its spread and smoothed over a fraction of the middle frame's period.
// The mean stays, so quiet frames keep a small positive score.
std::vector<float> scaled_onsets(std::span<const float> tempo_onset, double period) {
  const std::size_t n = tempo_onset.size();
  double sum = 0.0;
  for (const float v : tempo_onset) sum += v;
  const double mean = sum / static_cast<double>(n);
  double var = 0.0;
  for (const float v : tempo_onset) var += (v - mean) * (v - mean);
  const double sigma = std::max(std::sqrt(var / static_cast<double>(n)), kMinOnsetSpread);
  std::vector<float> scaled(n);
  for (std::size_t i = 0; i < n; ++i) scaled[i] = static_cast<float>(tempo_onset[i] / sigma);
  return dsp::gauss_smooth(scaled, static_cast<float>(period * static_cast<double>(kSigmaPerPeriod)));
}

// The best chain of beats ending at each frame: its score and the frame of the beat before (-1: none).
struct BeatChains {
  std::vector<double> score;
  std::vector<std::int64_t> back;
};

// Each frame continues the best chain ending half a period to two periods earlier, less a
// penalty on the log deviation of that distance from the period.
BeatChains beat_chains(std::span<const float> smooth, std::span<const double> period) {
  const std::size_t n = smooth.size();
  BeatChains c{std::vector<double>(n, 0.0), std::vector<std::int64_t>(n, -1)};
  std::vector<double> penalty;  // by distance in frames, for the period `penalty_period`
  double penalty_period = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    const double p = period[i];
    const double fi = static_cast<double>(i);
    const double a = fi - p / 2.0;
    std::int64_t best = -1;
    double best_value = 0.0;
    if (p > 0.0 && std::isfinite(p) && a >= 0.0) {
      const std::int64_t start = dsp::round_index(std::max(fi - 2.0 * p, 0.0));
      const std::int64_t stop = std::min<std::int64_t>(static_cast<std::int64_t>(i) - 1, dsp::round_index(a));
      if (start <= stop) {
        if (!(p == penalty_period)) {
          penalty.clear();
          penalty_period = p;
        }
        const auto far = static_cast<std::size_t>(static_cast<std::int64_t>(i) - start);
        while (penalty.size() <= far) {
          const double l = std::log(static_cast<double>(penalty.size()) / p);
          penalty.push_back(kTransitionWeight * (l * l));
        }
        for (std::int64_t j = start; j <= stop; ++j) {
          const double v = c.score[j] - penalty[i - static_cast<std::size_t>(j)];
          if (best < 0 || v > best_value) {
            best = j;
            best_value = v;
          }
        }
      }
    }
    if (best >= 0 && best_value > 0.0) {
      c.score[i] = best_value + smooth[i];
      c.back[i] = best;
    } else {
      c.score[i] = smooth[i];
    }
  }
  return c;
}

// The last local peak of the scores reaching half their median peak; none without peaks.
std::optional<std::size_t> chain_end(std::span<const double> score) {
  const std::size_t n = score.size();
  std::vector<std::size_t> peaks;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (score[i - 1] < score[i] && score[i] >= score[i + 1]) peaks.push_back(i);
  }
  if (peaks.empty()) return std::nullopt;
  std::vector<double> peak_scores;
  peak_scores.reserve(peaks.size());
  for (const auto p : peaks) peak_scores.push_back(score[p]);
  const double m = dsp::median(peak_scores);
  for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
    if (score[*it] >= kChainEndShare * m) return *it;
  }
  return peaks.back();
}

// The chain's frames without the weak beats at both ends (at most half its RMS onset).
std::span<const std::size_t> strong_part(std::span<const std::size_t> chain, std::span<const float> smooth) {
  double sq = 0.0;
  for (const auto f : chain) sq += static_cast<double>(smooth[f]) * static_cast<double>(smooth[f]);
  const double r =
      kWeakBeatShare * std::sqrt(sq / static_cast<double>(std::max<std::size_t>(chain.size(), 1)));
  std::size_t first = 0, last = chain.size() - 1;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (smooth[chain[k]] > r) {
      first = k;
      break;
    }
  }
  for (std::size_t k = chain.size(); k-- > 0;) {
    if (smooth[chain[k]] > r) {
      last = k;
      break;
    }
  }
  last = std::max(last, first);
  return chain.subspan(first, last - first + 1);
}

}  // namespace

std::vector<double> track_beats(std::span<const float> tempo_onset, std::span<const TempoSpan> spans,
                                double fps) {
  const std::size_t n = tempo_onset.size();
  if (n < 3) return {};
  const std::vector<double> period = frame_periods(n, spans, fps);
  const std::vector<float> smooth = scaled_onsets(tempo_onset, period[n / 2]);
  const BeatChains chains = beat_chains(smooth, period);
  const std::optional<std::size_t> end = chain_end(chains.score);
  if (!end) return {};

  std::vector<std::size_t> chain;
  for (std::int64_t f = static_cast<std::int64_t>(*end); f >= 0;
       f = chains.back[static_cast<std::size_t>(f)]) {
    chain.push_back(static_cast<std::size_t>(f));
  }
  std::reverse(chain.begin(), chain.end());

  std::vector<double> times;
  for (const std::size_t f : strong_part(chain, smooth)) times.push_back(dsp::peak_offset(smooth, f) / fps);
  return times;
}

std::vector<GridOnset> grid_onsets(std::span<const Hit> kicks, std::span<const Hit> onsets) {
  std::vector<GridOnset> out;
  for (const Hit& k : kicks) {
    if (!(k.s > kStrongKick)) continue;
    const double s = k.s;
    std::size_t i = first_hit_at_or_after(onsets, k.t - kKickOnsetSnap);
    if (i < onsets.size() && onsets[i].t <= k.t + kKickOnsetSnap) {
      // The kick's attack is taken from the broadband onset when one coincides with it.
      std::size_t nearest = i;
      for (; i < onsets.size() && onsets[i].t <= k.t + kKickOnsetSnap; ++i) {
        if (std::abs(onsets[i].t - k.t) < std::abs(onsets[nearest].t - k.t)) nearest = i;
      }
      out.push_back({std::min(onsets[nearest].t, k.t), (s + 1.0) * 2.0});
    } else {
      out.push_back({k.t, (s + 1.0) * 0.5});
    }
  }
  for (const Hit& o : onsets) {
    if (o.s > kStrongOnset) out.push_back({o.t, static_cast<double>(o.s) * 0.5});
  }
  if (out.size() >= 2) {
    std::stable_sort(out.begin(), out.end(),
                     [](const GridOnset& a, const GridOnset& b) { return a.t < b.t; });
  }
  return out;
}

MusicBounds music_bounds(std::span<const float> loud_db, std::span<const Hit> onsets, double fps,
                         double duration) {
  double tf = 0.0;
  double end = duration;
  if (const std::optional<MusicFrames> music = music_frames(loud_db)) {
    tf = static_cast<double>(music->first) / fps;
    end = std::min(static_cast<double>(music->last) / fps, duration);
  }
  const std::size_t k = first_hit_at_or_after(onsets, tf - 0.05);
  const double t1 = k < onsets.size() ? onsets[k].t : tf;
  return {std::max(std::min(t1, tf + 0.5), 0.0), end};
}

namespace {

// The offset from the first beat, in 1/32 beats, whose grid lines best explain the onsets.
double grid_phase(std::span<const double> beats, std::span<const GridOnset> onsets, double v) {
  double phase = beats[0];
  double best_score = 0.0;
  for (int k = 0; k < kPhaseSteps; ++k) {
    const double phi = beats[0] + v * static_cast<double>(k) / static_cast<double>(kPhaseSteps);
    double score = 0.0;
    for (const GridOnset& o : onsets) {
      const double u = (o.t - phi) / v;
      const double d = v * std::abs(u - std::round(u));
      if (d < kPhaseTolerance) score += (1.0 - d / kPhaseTolerance) * o.weight;
    }
    if (k == 0 || score > best_score) {
      phase = phi;
      best_score = score;
    }
  }
  return phase;
}

// One pass of weighted least squares of onset time over grid index on the onsets near the grid
// (phase, v): the new phase and period, or none when too few fit or the period moves too far.
// The onsets far from the new grid are shed from `work`.
std::optional<std::pair<double, double>> refine_grid(std::vector<GridOnset>& work, double phase, double v) {
  double sw = 0.0, swj = 0.0, swt = 0.0;
  std::size_t count = 0;
  struct Inlier {
    double j, t, w;
  };
  std::vector<Inlier> inliers;
  for (const GridOnset& o : work) {
    const double j = std::round((o.t - phase) / v);
    if (std::abs(o.t - (phase + v * j)) < kInlierWindow) {
      inliers.push_back({j, o.t, o.weight});
      sw += o.weight;
      swj += o.weight * j;
      swt += o.weight * o.t;
      ++count;
    }
  }
  if (count < kMinInliers || !(sw > 0.0)) return std::nullopt;
  const double jm = swj / sw;
  const double tm = swt / sw;
  double sxx = 0.0, sxy = 0.0;
  for (const Inlier& in : inliers) {
    sxx += in.w * (in.j - jm) * (in.j - jm);
    sxy += in.w * (in.j - jm) * (in.t - tm);
  }
  if (!(sxx > kMinIndexSpread)) return std::nullopt;
  const double period = sxy / sxx;
  if (!(std::abs(period / v - 1.0) <= kMaxPeriodChange)) return std::nullopt;
  phase = tm - period * jm;

  std::vector<double> residuals;
  for (const GridOnset& o : work) residuals.push_back(grid_distance(o.t, phase, period));
  const double limit = kOutlierMedians * std::max(dsp::median(residuals), kMinResidual);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (residuals[i] < limit) work[kept++] = work[i];
  }
  work.resize(kept);
  return std::pair{phase, period};
}

// Distances from each beat's nearest grid line to the nearest onset, for the beats with one close.
std::vector<double> matched_distances(std::span<const double> beats, std::span<const GridOnset> onsets,
                                      double phase, double v) {
  std::vector<double> distances;
  for (const double b : beats) {
    const double g = phase + v * std::round((b - phase) / v);
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = first_at_or_after(onsets, g - kMatchWindow); i < onsets.size(); ++i) {
      const double d = std::abs(onsets[i].t - g);
      if (onsets[i].t >= g + kMatchWindow) break;
      if (d < kMatchWindow && d < nearest) nearest = d;
    }
    if (nearest < kMatchDistance) distances.push_back(nearest);
  }
  return distances;
}

}  // namespace

std::optional<GridFit> fit_grid(std::span<const double> beats, std::span<const GridOnset> onsets,
                                double bpm) {
  if (beats.size() < kMinGridBeats || onsets.empty()) return std::nullopt;
  double v = 60.0 / bpm;
  if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;

  double phase = grid_phase(beats, onsets, v);
  std::vector<GridOnset> work(onsets.begin(), onsets.end());
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    const auto refined = refine_grid(work, phase, v);
    if (!refined) return std::nullopt;
    std::tie(phase, v) = *refined;
  }

  // How closely the beats' nearest grid lines are confirmed by onsets.
  const std::vector<double> distances = matched_distances(beats, onsets, phase, v);
  GridFit fit;
  fit.phase = phase;
  fit.period = v;
  fit.residualMs = distances.empty() ? kNoFitMs : 1000.0 * dsp::median(distances);
  fit.hitFraction = static_cast<double>(distances.size()) / static_cast<double>(beats.size());
  std::vector<double> offsets;
  offsets.reserve(beats.size());
  for (const double b : beats) offsets.push_back(grid_distance(b, phase, v) / v);
  fit.beatOffset = dsp::median(offsets);
  return fit;
}

bool grid_accepted(const std::optional<GridFit>& fit) {
  return fit && fit->residualMs < kAcceptResidualMs && fit->hitFraction > kAcceptHitFraction &&
         fit->beatOffset <= kAcceptBeatOffset;
}

namespace {

std::vector<double> beats_in(std::span<const double> beats, double lo, double hi) {
  std::vector<double> out;
  for (const double t : beats) {
    if (t >= lo && t < hi) out.push_back(t);
  }
  return out;
}

std::vector<GridOnset> onsets_in(std::span<const GridOnset> onsets, double lo, double hi) {
  std::vector<GridOnset> out;
  for (std::size_t i = first_at_or_after(onsets, lo); i < onsets.size() && onsets[i].t < hi; ++i) {
    out.push_back(onsets[i]);
  }
  return out;
}

// Greatest weight among the onsets within 15 ms of g, 0 without one.
double line_support(std::span<const GridOnset> onsets, double g) {
  double best = 0.0;
  bool any = false;
  for (std::size_t i = first_at_or_after(onsets, g - kPhaseTolerance);
       i < onsets.size() && onsets[i].t <= g + kPhaseTolerance; ++i) {
    if (!any || onsets[i].weight > best) best = onsets[i].weight;
    any = true;
  }
  return best;
}

// The boundary between two gridded spans: the line of the later grid where handing over from the
// earlier grid keeps the most onset support.
double move_boundary(double boundary, const GridFit& before, const GridFit& after,
                     std::span<const GridOnset> onsets) {
  const std::vector<double> a =
      tempo_grid(before.phase, before.period, boundary - kBoundarySearch, boundary + kBoundarySearch);
  const std::vector<double> b =
      tempo_grid(after.phase, after.period, boundary - kBoundarySearch, boundary + kBoundarySearch);
  if (b.empty()) return boundary - 0.0001;
  std::vector<double> sa, sb;
  for (const double g : a) sa.push_back(line_support(onsets, g));
  for (const double g : b) sb.push_back(line_support(onsets, g));
  double chosen = b[0];
  double best = 0.0;
  for (std::size_t c = 0; c < b.size(); ++c) {
    double total = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] < b[c] - 0.5 * before.period) total += sa[i];
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i] >= b[c] - 1e-6) total += sb[i];
    }
    if (c == 0 || total > best) {
      chosen = b[c];
      best = total;
    }
  }
  return chosen - 0.0001;
}

// The lines of an accepted grid from lo to hi as beats; the song's first span may start and its
// last may end up to 0.3 periods outside the music, and no beat comes within half a period of
// the one before.
void add_grid_beats(std::vector<double>& beats, const GridFit& fit, double lo, double hi, bool first,
                    bool last, double duration) {
  const double p = fit.phase;
  const double t_period = fit.period;
  const double ka = std::ceil((lo - p) / t_period - (first ? kGridEdgeReach : 0.0));
  const double kz = std::floor((hi - p) / t_period + (last ? kGridEdgeReach : -kGridHandOver));
  if (!(std::isfinite(ka) && std::isfinite(kz) && ka <= kz)) return;
  for (auto k = static_cast<std::int64_t>(ka); k <= static_cast<std::int64_t>(kz); ++k) {
    const double t = p + static_cast<double>(k) * t_period;
    if (t >= 0.0 && t < duration && (beats.empty() || t - beats.back() > kMinGridGap * t_period)) {
      beats.push_back(t);
    }
  }
}

// The tracked beats of the span [lo, hi) moved onto the strongest evidence within kNudgeWindow,
// and the span's tempo segment: the median tracked spacing (the span's own tempo with fewer than
// two beats) and how well a grid would fit.
TempoSeg add_tracked_beats(std::vector<double>& beats, std::span<const double> tracked,
                           std::span<const GridOnset> evidence, double lo, double hi, double span_bpm,
                           double duration) {
  const std::vector<double> own = beats_in(tracked, lo, hi);
  for (const double t : own) {
    double moved = t;
    double weight = 0.0;
    bool found = false;
    for (std::size_t k = first_at_or_after(evidence, t - kNudgeWindow);
         k < evidence.size() && evidence[k].t < t + kNudgeWindow; ++k) {
      if (std::abs(evidence[k].t - t) < kNudgeWindow && (!found || evidence[k].weight >= weight)) {
        moved = evidence[k].t;
        weight = evidence[k].weight;
        found = true;
      }
    }
    // The output stays inside the song as every beat list must.
    if (!(moved >= 0.0 && moved < duration)) continue;
    if (beats.empty() || moved - beats.back() > kMinTrackedGap) beats.push_back(moved);
  }
  double bpm = span_bpm;
  if (own.size() >= 2) {
    std::vector<double> gaps;
    for (std::size_t k = 1; k < own.size(); ++k) gaps.push_back(own[k] - own[k - 1]);
    bpm = 60.0 / dsp::median(gaps);
  }
  const auto fit = fit_grid(own, onsets_in(evidence, lo, hi), span_bpm);
  return {lo, hi, bpm, false, fit ? fit->residualMs : kNoFitMs};
}

}  // namespace

BeatTrack beat_stage(std::span<const float> tempo_onset, std::span<const TempoSpan> spans, double fps,
                     double duration, std::span<const Hit> kicks, std::span<const Hit> onsets,
                     std::span<const float> loud_db) {
  BeatTrack out;
  if (spans.empty()) return out;
  const std::vector<double> tracked = track_beats(tempo_onset, spans, fps);
  const std::vector<GridOnset> evidence = grid_onsets(kicks, onsets);
  const MusicBounds music = music_bounds(loud_db, onsets, fps, duration);
  const std::size_t count = spans.size();

  // Pass 1: a strict grid per span where the tracked beats and the onsets agree on one.
  std::vector<std::optional<GridFit>> fits(count);
  std::vector<bool> gridded(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const double s = static_cast<double>(spans[i].start) / fps;
    const double e = static_cast<double>(spans[i].end) / fps;
    fits[i] = fit_grid(beats_in(tracked, s, e), onsets_in(evidence, s - kSpanOnsetSlack, e + kSpanOnsetSlack),
                       spans[i].bpm);
    gridded[i] = grid_accepted(fits[i]);
  }

  std::vector<double> bound(count + 1);
  for (std::size_t i = 0; i < count; ++i) bound[i] = static_cast<double>(spans[i].start) / fps;
  bound[count] = duration;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (gridded[i] && gridded[i + 1])
      bound[i + 1] = move_boundary(bound[i + 1], *fits[i], *fits[i + 1], evidence);
  }

  // Pass 2: grid beats where a grid was accepted, tracked beats nudged onto onsets elsewhere.
  for (std::size_t i = 0; i < count; ++i) {
    const bool first = i == 0;
    const bool last = i + 1 == count;
    if (gridded[i]) {
      const double lo = first ? music.start : bound[i];
      const double hi = last ? music.end : bound[i + 1];
      add_grid_beats(out.beats, *fits[i], lo, hi, first, last, duration);
      out.tempo.push_back({bound[i], bound[i + 1], 60.0 / fits[i]->period, true, fits[i]->residualMs});
    } else {
      out.tempo.push_back(
          add_tracked_beats(out.beats, tracked, evidence, bound[i], bound[i + 1], spans[i].bpm, duration));
    }
  }
  out.tempo.front().start = 0.0;
  out.tempo.back().end = duration;
  return out;
}

double median_interval(std::span<const Beat> beats) {
  if (beats.size() < 2) return 0.5;
  std::vector<double> gaps;
  gaps.reserve(beats.size() - 1);
  for (std::size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i].t - beats[i - 1].t);
  return std::max(dsp::median(gaps), 0.1);
}

double snap_to_grid(std::span<const Beat> beats, double x) {
  constexpr double kReach = 0.045;
  if (beats.size() < 2) return x;
  const auto k = static_cast<std::size_t>(
      std::upper_bound(beats.begin(), beats.end(), x, [](double v, const Beat& b) { return v < b.t; }) -
      beats.begin());
  const std::size_t i = std::clamp<std::size_t>(k, 1, beats.size() - 1);
  const double c = beats[i - 1].t;
  const double d = beats[i].t;
  const double m = (c + d) / 2.0;
  const double dc = std::abs(c - x);
  const double dm = std::abs(m - x);
  const double reach = std::min(dc, kReach);
  double chosen = x;
  double limit = reach;
  if (dm <= reach) {
    chosen = m;
    limit = dm;
  } else if (dc <= kReach) {
    chosen = c;
  }
  return std::abs(d - x) <= limit ? d : chosen;
}

std::vector<double> downbeat_times(std::span<const Beat> beats) {
  std::vector<double> out;
  for (const Beat& b : beats) {
    if (b.n == 1) out.push_back(b.t);
  }
  return out;
}

std::optional<BarSixteenth> bar_sixteenth(double b, std::span<const Beat> beats) {
  // Beyond this no beat list reaches, and the floor below stays exact.
  constexpr double kMaxPosition = 9.0e15;
  if (!std::isfinite(b) || !(b > -2.0 && b < kMaxPosition)) return std::nullopt;
  const double whole = std::floor(b);
  auto beat = static_cast<std::int64_t>(whole);
  auto q = static_cast<std::int64_t>(std::round((b - whole) * 4.0));
  if (q == 4) {  // rounds up onto the next beat
    ++beat;
    q = 0;
  }
  if (beat < 0 || beat >= static_cast<std::int64_t>(beats.size())) return std::nullopt;
  const auto index = static_cast<std::size_t>(beat);
  const auto n = static_cast<std::int64_t>(std::max<std::uint8_t>(beats[index].n, 1));
  return BarSixteenth{index, 4 * (n - 1) + q};
}

double beat_position(double t, std::span<const double> beats) {
  const std::size_t m = beats.size();
  if (m < 2) return 0.0;
  const auto k = static_cast<std::size_t>(std::upper_bound(beats.begin(), beats.end(), t) - beats.begin());
  if (k == 0) return (t - beats[0]) / (beats[1] - beats[0]);
  if (k < m) {
    return static_cast<double>(k - 1) + (t - beats[k - 1]) / std::max(beats[k] - beats[k - 1], 1e-6);
  }
  return static_cast<double>(m - 1) + (t - beats[m - 1]) / (beats[m - 1] - beats[m - 2]);
}

}  // namespace tamrix::analysis
