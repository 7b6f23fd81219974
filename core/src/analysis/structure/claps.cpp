#include "analysis/structure/claps.hpp"

#include "dsp/moving.hpp"
#include "dsp/round.hpp"
#include "dsp/stats.hpp"
#include "analysis/rhythm/attacks.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/rhythm/hits.hpp"
#include "analysis/structure/sections.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tamrix::analysis {
namespace {

using dsp::round_index;

constexpr double kPureKickReach = 0.04;   // s: no snare this close to a pure kick
constexpr double kNearKickReach = 0.025;  // s: a kick this close makes the snare a "kick" snare
constexpr float kMinKickS = 0.15f;

// The second attack of a clap: an excerpt around the hit, band-passed, its level in small steps.
constexpr double kExcerptBefore = 0.025;
constexpr double kExcerptAfter = 0.05;
constexpr std::int64_t kMinExcerptSamples = 64;
constexpr double kHighPassHz = 700.0;
constexpr double kLowPassHz = 6000.0;
constexpr double kMaxLowPassOfRate = 0.45;
constexpr double kBurstEnvelopeSeconds = 0.0025;
constexpr double kBurstStepSeconds = 0.0005;
constexpr double kBurstPeakSeconds = 0.006;  // after the hit where its peak is taken
constexpr double kBurstFrom = 0.003;         // s after the hit
constexpr double kBurstTo = 0.032;
constexpr float kBurstLevelFloor = 1e-9f;
constexpr float kMinBurstPeakDb = -90.0f;
constexpr float kDipDb = 4.5f;
constexpr float kRiseDb = 4.0f;
constexpr float kBurstBelowPeakDb = 6.0f;

// The band score: body against crack, alone or against what nearby pure kicks add.
constexpr float kBodyLowHz = 150.0f;
constexpr float kBodyHighHz = 420.0f;
constexpr double kMidLowHz = 800.0;
constexpr double kMidHighHz = 3500.0;
constexpr double kHighLowHz = 5000.0;
constexpr double kHighHighHz = 12000.0;
constexpr float kAloneScoreOffset = 10.0f;
constexpr double kMinRefDistance = 0.1;  // s from the snare to a reference kick
constexpr double kMaxRefDistance = 3.0;
constexpr float kMaxRefStrengthDiff = 0.35f;
constexpr std::size_t kMaxRefKicks = 2;
// Kicks further than this from a snare (s) cannot be within kMaxRefDistance of it.
constexpr double kReferenceReach = kMaxRefDistance + 1.0;
constexpr double kMinMidShare = 0.25;  // of the snare's own mid burst kept after the kick's part
constexpr float kWithKickScoreOffset = 3.0f;
constexpr float kWithKickScoreScale = 1.5f;
constexpr double kRatioEpsilon = 1e-12;
constexpr double kMinRatioDb = -40.0;
constexpr double kMaxRatioDb = 20.0;

// The split: the widest gap of the sorted scores away from both ends, then votes per sixteenth.
constexpr float kSplitMinS = 0.2f;
constexpr std::size_t kMinSplitScores = 6;
constexpr double kSplitEndShare = 0.08;  // of the scores kept out of the gap search at each end
constexpr std::size_t kMinSplitEnd = 3;
constexpr float kMaxSplitMiddle = 12.0f;
constexpr float kMinSplitGap = 7.0f;
constexpr float kUndecidedWidth = 6.0f;
constexpr std::size_t kMinVoters = 3;
constexpr double kClapMajority = 0.67;
constexpr double kSnareMajority = 0.33;
constexpr double kRescaleQuantile = 0.98;
constexpr float kRescaleFloor = 1e-6f;

// Whether a second attack follows the hit 3 to 32 ms after it in the 700 to 6000 Hz band.
bool second_burst(std::span<const float> samples, double sr, double t) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t a = std::clamp<std::int64_t>(round_index((t - kExcerptBefore) * sr), 0, n);
  const std::int64_t e = std::clamp<std::int64_t>(round_index((t + kExcerptAfter) * sr), 0, n);
  if (e <= a + kMinExcerptSamples) return false;

  std::vector<float> x(samples.begin() + a, samples.begin() + e);
  biquad_filter(x, biquad_highpass(kHighPassHz, sr));
  // Kept below the Nyquist frequency so that low sample rates still give a stable filter.
  biquad_filter(x, biquad_lowpass(std::min(kLowPassHz, kMaxLowPassOfRate * sr), sr));
  const std::vector<float> env = dsp::rms_envelope(
      x, static_cast<std::uint64_t>(std::max<std::int64_t>(round_index(kBurstEnvelopeSeconds * sr), 1)));
  const std::int64_t step = std::max<std::int64_t>(round_index(kBurstStepSeconds * sr), 1);
  const std::int64_t c = std::min(round_index(t * sr), n) - a;
  const auto len = static_cast<std::int64_t>(env.size());
  if (c < 0) return false;
  const auto level = [&](std::int64_t i) {
    return 20.0f * std::log10(env[static_cast<std::size_t>(i)] + kBurstLevelFloor);
  };

  bool visited = false;
  float peak = -1e30f;
  const std::int64_t peak_end = c + static_cast<std::int64_t>(std::floor(kBurstPeakSeconds * sr));
  for (std::int64_t i = c; i <= peak_end && i < len; i += step) {
    peak = std::max(peak, level(i));
    visited = true;
  }
  if (!visited || !(peak >= kMinBurstPeakDb)) return false;

  float running = peak;
  bool in_dip = false;
  float dip_min = 0.0f;
  const std::int64_t scan_end = std::min(len - 1, c + static_cast<std::int64_t>(std::floor(kBurstTo * sr)));
  for (std::int64_t i = c + static_cast<std::int64_t>(std::floor(kBurstFrom * sr)); i <= scan_end;
       i += step) {
    const float v = level(i);
    if (!in_dip) {
      if (v > running) {
        running = v;
      } else if (v < running - kDipDb) {
        in_dip = true;
        dip_min = v;
      }
    } else {
      if (v < dip_min) dip_min = v;
      if (v > dip_min + kRiseDb && v > peak - kBurstBelowPeakDb) return true;
    }
  }
  return false;
}

float clamp_log_ratio(double num, double den) {
  const double r = 10.0 * std::log10((num + kRatioEpsilon) / (den + kRatioEpsilon));
  return static_cast<float>(std::isfinite(r) ? std::clamp(r, kMinRatioDb, kMaxRatioDb) : 0.0);
}

// The first kick of at least kMinKickS within kNearKickReach of t; null when none is.
const Hit* near_kick(std::span<const Hit> kicks, double t) {
  for (auto it = std::lower_bound(kicks.begin(), kicks.end(), t - kNearKickReach,
                                  [](const Hit&k, double v) { return k.t < v; });
       it != kicks.end() && it->t <= t + kNearKickReach; ++it) {
    if (it->s >= kMinKickS) return &*it;
  }
  return nullptr;
}

// Score of a snare without a kick: its body against its crack in the percussive spectrum.
float alone_score(const dsp::BandSpectrogram& spec, std::span<const float> perc, double fps, double t) {
  const std::uint64_t f = contrast_frame(spec, t, fps);
  const float low = band_contrast(spec, perc, f, kBodyLowHz, kBodyHighHz);
  const float mid =
      band_contrast(spec, perc, f, static_cast<float>(kMidLowHz), static_cast<float>(kMidHighHz));
  return clamp_log_ratio(low, mid) + kAloneScoreOffset;
}

// Score of a snare on a kick: its high against its mid burst, each less what up to two pure kicks
// of similar strength nearby have alone.
float with_kick_score(std::span<const float> samples, std::uint32_t rate, std::span<const Hit> kicks,
                      std::span<const std::size_t> pure, const Hit& snare, const Hit& kick) {
  const double em_self = band_burst(samples, rate, kMidLowHz, kMidHighHz, snare.t);
  const double eh_self = band_burst(samples, rate, kHighLowHz, kHighHighHz, snare.t);
  std::vector<std::pair<double, std::size_t>> refs;
  for (std::size_t i : pure) {
    const Hit& k = kicks[i];
    const double dt = std::abs(k.t - snare.t);
    if (dt > kMinRefDistance && dt < kMaxRefDistance && std::abs(k.s - kick.s) <= kMaxRefStrengthDiff)
      refs.emplace_back(dt, i);
  }
  std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double em = 0.0, eh = 0.0;
  const std::size_t used = std::min<std::size_t>(refs.size(), kMaxRefKicks);
  for (std::size_t r = 0; r < used; ++r) {
    em += band_burst(samples, rate, kMidLowHz, kMidHighHz, kicks[refs[r].second].t);
    eh += band_burst(samples, rate, kHighLowHz, kHighHighHz, kicks[refs[r].second].t);
  }
  if (used > 0) {
    em /= static_cast<double>(used);
    eh /= static_cast<double>(used);
  }
  const double d_mid = std::max(em_self - em, kMinMidShare * em_self);
  const double d_high = std::max(eh_self - eh, 0.0);
  return (clamp_log_ratio(d_high, d_mid) + kWithKickScoreOffset) * kWithKickScoreScale;
}

// The score below which a snare is a clap, and whether that limit is soft (no clear gap found:
// scores near it follow the second burst).
struct SplitLimit {
  float limit = 0.0f;
  bool soft = true;
};

// The widest gap between the sorted scores of the clearer hits, away from both ends and near 0.
SplitLimit split_limit(std::span<const Hit> hits, std::span<const SnareScore> scores) {
  std::vector<float> sorted;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].s >= kSplitMinS) sorted.push_back(i < scores.size() ? scores[i].score : SnareScore{}.score);
  }
  std::stable_sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  if (n < kMinSplitScores) return {};
  const std::size_t k = std::max<std::size_t>(
      static_cast<std::size_t>(std::ceil(kSplitEndShare * static_cast<double>(n))), kMinSplitEnd);
  if (k > n - k) return {};
  std::size_t chosen = 0;
  float best_gap = 0.0f;
  for (std::size_t i = k; i <= n - k; ++i) {
    const float gap = sorted[i] - sorted[i - 1];
    const float middle = std::abs((sorted[i] + sorted[i - 1]) / 2.0f);
    if (middle <= kMaxSplitMiddle && gap > best_gap) {
      best_gap = gap;
      chosen = i;
    }
  }
  if (chosen == 0 || best_gap < kMinSplitGap) return {};
  return {(sorted[chosen] + sorted[chosen - 1]) / 2.0f, false};
}

// Hits at the same sixteenth of the bar within one section agree: a clear majority of at least
// kMinVoters hits decides for all of them.
void vote_by_sixteenth(std::vector<bool>& clap, std::span<const Hit> hits, std::span<const Beat> beats,
                       std::span<const Section> sections) {
  std::map<std::pair<std::size_t, std::int64_t>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const std::optional<BarSixteenth> at = bar_sixteenth(hits[i].b, beats);
    if (!at) continue;
    groups[{section_index(sections, hits[i].t), at->slot}].push_back(i);
  }
  std::vector<bool> voted = clap;
  for (const auto& [key, members] : groups) {
    if (members.size() < kMinVoters) continue;
    std::size_t claps = 0;
    for (std::size_t i : members) claps += clap[i] ? 1 : 0;
    const double share = static_cast<double>(claps) / static_cast<double>(members.size());
    if (share >= kClapMajority) {
      for (std::size_t i : members) voted[i] = true;
    } else if (share <= kSnareMajority) {
      for (std::size_t i : members) voted[i] = false;
    }
  }
  clap = std::move(voted);
}

// Strengths divided by the list's 0.98 quantile, so the strong hits of each kind reach 1.
void rescale_strengths(std::vector<Hit>& list) {
  std::vector<float> s(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) s[i] = list[i].s;
  const float q = std::max(dsp::quantile(s, kRescaleQuantile), kRescaleFloor);
  for (Hit& h : list) h.s = std::clamp(h.s / q, 0.0f, 1.0f);
}

}  // namespace

std::vector<std::size_t> pure_kicks(std::span<const Hit> kicks, std::span<const Hit> snares) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kicks.size(); ++i) {
    const Hit& k = kicks[i];
    if (!(k.s >= kMinKickS)) continue;
    const auto it = std::lower_bound(snares.begin(), snares.end(), k.t - kPureKickReach,
                                     [](const Hit& h, double v) { return h.t < v; });
    if (it != snares.end() && it->t <= k.t + kPureKickReach) continue;
    out.push_back(i);
  }
  return out;
}

std::vector<SnareScore> snare_score(std::span<const float> samples, std::uint32_t rate,
                                    const dsp::BandSpectrogram& spec, std::span<const float> perc, double fps,
                                    std::span<const Hit> kicks, std::span<const Hit> snares,
                                    const DebugLineFn& debug_line, const dsp::Tasks& tasks) {
  std::vector<SnareScore> out;
  if (snares.empty()) return out;
  const double sr = static_cast<double>(std::max<std::uint32_t>(rate, 1));
  const std::vector<std::size_t> pure = pure_kicks(kicks, snares);
  // With the kicks in time order, only the pure kicks within a little more than the reference
  // distance of a snare can be its references, and they are found by bisection rather than by
  // reading every pure kick for every snare. Kicks out of order (or without a time) are all read.
  const bool kicks_in_order = std::ranges::all_of(kicks, [](const Hit& k) { return std::isfinite(k.t); }) &&
                              std::ranges::is_sorted(kicks, {}, &Hit::t);
  const std::span<const std::size_t> all_pure(pure);
  const auto reference_candidates = [&](double t) {
    if (!kicks_in_order) return all_pure;
    const auto kick_time = [&kicks](std::size_t i) { return kicks[i].t; };
    const auto first = std::ranges::lower_bound(all_pure, t - kReferenceReach, {}, kick_time);
    const auto last = std::ranges::upper_bound(first, all_pure.end(), t + kReferenceReach, {}, kick_time);
    return std::span<const std::size_t>(first, last);
  };

  // Each snare's score reads only the samples, the matrices and the kicks, so runs of snares go to
  // the workers; the debug lines follow in snare order once every score is known.
  out.resize(snares.size());
  std::vector<char> near(snares.size(), 0);
  dsp::run_ranges(tasks, snares.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Hit& h = snares[i];
      SnareScore& sc = out[i];
      sc.bursts = second_burst(samples, sr, h.t);
      const Hit* kick = near_kick(kicks, h.t);
      near[i] = kick != nullptr ? 1 : 0;
      sc.score = kick == nullptr ? alone_score(spec, perc, fps, h.t)
                                 : with_kick_score(samples, rate, kicks, reference_candidates(h.t), h, *kick);
    }
  });
  if (debug_line) {
    for (std::size_t i = 0; i < snares.size(); ++i) {
      const Hit& h = snares[i];
      const SnareScore& sc = out[i];
      debug_line(text::printf_text("snare-band %.3f  s %.2f  kick %s  score %6.1f  bursts %s\n", h.t,
                                   static_cast<double>(h.s), near[i] != 0 ? "true" : "false",
                                   static_cast<double>(sc.score), sc.bursts ? "true" : "false"));
    }
  }
  return out;
}

ClapSplit split_claps(std::span<const Hit> snares, std::span<const SnareScore> scores,
                      std::span<const Beat> beats, std::span<const Section> sections) {
  ClapSplit out;
  const std::size_t count = snares.size();
  if (count == 0) return out;
  std::vector<double> beat_t(beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) beat_t[i] = beats[i].t;

  std::vector<Hit> hits(snares.begin(), snares.end());
  for (Hit& h : hits) h.b = beat_position(h.t, beat_t);
  const auto score_of = [&](std::size_t i) { return i < scores.size() ? scores[i] : SnareScore{}; };
  const SplitLimit split = split_limit(hits, scores);

  std::vector<bool> clap(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const SnareScore sc = score_of(i);
    if (sc.score < split.limit) {
      clap[i] = true;
    } else if (sc.score >= split.limit + kUndecidedWidth) {
      clap[i] = false;
    } else {
      clap[i] = split.soft && sc.bursts;
    }
  }
  if (beats.size() >= 2) vote_by_sixteenth(clap, hits, beats, sections);

  for (std::size_t i = 0; i < count; ++i) {
    if (clap[i]) {
      hits[i].kind = HitKind::clap;
      out.claps.push_back(hits[i]);
    } else {
      out.snares.push_back(hits[i]);
    }
  }
  rescale_strengths(out.snares);
  rescale_strengths(out.claps);
  return out;
}

}  // namespace tamrix::analysis
