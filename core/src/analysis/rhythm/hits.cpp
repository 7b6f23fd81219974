#include "analysis/rhythm/hits.hpp"

#include "dsp/dsp.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::analysis {
namespace {

constexpr std::uint64_t kMinContrastFrames = 16;
constexpr std::uint64_t kBackgroundFar = 14;  // frames before
constexpr std::uint64_t kBackgroundNear = 5;  // frames before
constexpr std::uint64_t kPeakSpan = 9;        // frames after
constexpr double kMinGapSeconds = 0.02;
constexpr double kBassMinGapSeconds = 0.05;
constexpr std::size_t kLocalNeighbours = 12;  // candidates a local floor is taken over
constexpr float kBassLoHz = 35.0f;
constexpr float kBassHiHz = 300.0f;

// The bands the detectors compare, in Hz.
struct Band {
  float lo;
  float hi;
};
constexpr Band kKickBand{30.0f, 135.0f};
constexpr Band kLowMidBand{150.0f, 330.0f};
constexpr Band kSnareBand{800.0f, 3000.0f};
constexpr Band kSnareWideBand{1500.0f, 8000.0f};
constexpr Band kHatBand{6000.0f, 16000.0f};

// What a candidate must show over the kick band (or over a typical kick's own ratio).
constexpr float kSnareOverKick = 0.003f;
constexpr float kSnareOverKickProfile = 2.5f;
constexpr float kHatOverLower = 0.002f;
constexpr float kHatOverKickProfile = 1.8f;
constexpr double kSurvivorQuantile = 0.9;
constexpr float kSurvivorFloor = 0.1f;  // of that quantile
constexpr float kKickLocalFloor = 0.1f;
constexpr float kSnareLocalFloor = 0.03f;
constexpr float kLocalSongFloor = 0.01f;  // of the song's quantile, under every local floor

using dsp::round_count;

// Peak-picking windows shared by every detector of the stage.
struct PickWindows {
  std::uint64_t max_span;
  std::uint64_t pre_avg;
  std::uint64_t post_avg;
};

PickWindows pick_windows(double fps) {
  return {round_count(fps * 0.03), round_count(fps * 0.1), round_count(fps * 0.07)};
}

std::vector<std::uint64_t> pick(std::span<const float> x, double fps, std::uint64_t wait, float delta,
                                float threshold) {
  const PickWindows w = pick_windows(fps);
  return dsp::peak_pick(x, w.max_span, w.max_span, w.pre_avg, w.post_avg, wait, delta, threshold);
}

// Turns surviving peak frames into hits: sub-frame time, attack, strength against the 0.98 quantile,
// and at least `min_gap` seconds after the previous hit.
std::vector<Hit> emit_hits(std::span<const float> curve, std::span<const std::uint64_t> frames, HitKind kind,
                           const Refiner& refiner, double fps, double min_gap) {
  std::vector<float> values;
  values.reserve(frames.size());
  for (const auto f : frames) values.push_back(curve[f]);
  const float q98 = std::max(dsp::quantile(values, 0.98), 1e-6f);

  std::vector<Hit> hits;
  for (const auto f : frames) {
    const double coarse = dsp::peak_offset(curve, f) / fps;
    const double t = refiner.attack(kind, coarse);
    const float s = std::clamp(curve[f] / q98, 0.0f, 1.0f);
    if (!hits.empty() && t - hits.back().t < min_gap) continue;
    Hit h{};
    h.t = t;
    h.b = 0.0;
    h.s = s;
    h.a = 0.0f;
    h.p = 0.0f;
    h.kind = kind;
    hits.push_back(h);
  }
  return hits;
}

// The 0.9 quantile of the values of the 12 accepted candidates nearest by frame to candidate `at`.
float local_quantile(std::span<const HitCandidate> accepted, std::size_t at) {
  const std::size_t want = std::min(kLocalNeighbours, accepted.size());
  std::size_t lo = at, hi = at + 1;  // [lo, hi)
  while (hi - lo < want) {
    const bool has_left = lo > 0;
    const bool has_right = hi < accepted.size();
    if (has_left && has_right) {
      const auto dl = accepted[at].frame - accepted[lo - 1].frame;
      const auto dr = accepted[hi].frame - accepted[at].frame;
      if (dl <= dr) {
        --lo;
      } else {
        ++hi;
      }
    } else if (has_left) {
      --lo;
    } else {
      ++hi;
    }
  }
  std::vector<float> values;
  values.reserve(hi - lo);
  for (std::size_t i = lo; i < hi; ++i) values.push_back(accepted[i].value);
  return dsp::quantile(values, 0.9);
}

// Any hit of `hits` with s ≥ min_s and t in [lo, hi]; the list is in ascending time.
bool any_hit_in(std::span<const Hit> hits, float min_s, double lo, double hi) {
  auto it = std::lower_bound(hits.begin(), hits.end(), lo, [](const Hit& h, double v) { return h.t < v; });
  for (; it != hits.end() && it->t <= hi; ++it) {
    if (it->s >= min_s) return true;
  }
  return false;
}

}  // namespace

float band_contrast(const dsp::BandSpectrogram& spec, std::span<const float> mags, std::uint64_t frame,
                    float lo, float hi) {
  const std::uint64_t frames = spec.frames;
  if (frames < kMinContrastFrames || frame >= frames || spec.centres.empty()) return 0.0f;
  const auto [first, last] = dsp::band_range(spec.centres, lo, hi);
  if (first >= last) return 0.0f;
  // A matrix of another shape cannot be read safely.
  if (mags.size() < static_cast<std::size_t>(spec.bands * frames) || last > spec.bands) return 0.0f;

  const std::uint64_t bg_lo = frame >= kBackgroundFar ? frame - kBackgroundFar : 0;
  const std::uint64_t bg_hi = frame >= kBackgroundNear ? frame - kBackgroundNear : 0;
  const std::uint64_t pk_hi = std::min(frame + kPeakSpan, frames - 1);
  float sum = 0.0f;
  for (std::size_t k = first; k < last; ++k) {
    const float* row = mags.data() + k * frames;
    float background = row[bg_lo];
    for (std::uint64_t j = bg_lo + 1; j <= bg_hi; ++j) background = std::min(background, row[j]);
    float peak = 0.0f;
    for (std::uint64_t j = frame; j <= pk_hi; ++j) peak = std::max(peak, row[j]);
    const float rise = peak * peak - background * background;
    if (rise > 0.0f) sum += rise;
  }
  return sum;
}

std::uint64_t contrast_frame(const dsp::BandSpectrogram& spec, double t, double fps) {
  if (spec.frames == 0) return 0;
  const double product = t * fps;
  const std::uint64_t f = (product > 0.0 ? round_count(product) : 0) + 1;
  return std::min<std::uint64_t>(f, spec.frames - 1);
}

namespace {

float contrast(const dsp::BandSpectrogram& spec, std::uint64_t frame, Band band) {
  return band_contrast(spec, spec.mags, frame, band.lo, band.hi);
}

// A peak of a kind's envelope judged by the band contrasts at its frame: a kick must have more
// low than low-mid, a snare enough mid and a hat enough high against what lies below.
HitCandidate classify_peak(const dsp::BandSpectrogram& spec, std::uint64_t f, HitKind kind,
                           const KickProfile& profile) {
  const float c1 = contrast(spec, f, kKickBand);
  const float c2 = contrast(spec, f, kLowMidBand);
  const float c3 = contrast(spec, f, kSnareBand);
  const float c4 = contrast(spec, f, kHatBand);
  HitCandidate c{f, 0.0f, false};
  switch (kind) {
    case HitKind::kick:
      c.value = c1;
      c.accepted = c1 >= c2;
      break;
    case HitKind::snare: {
      const float c5 = contrast(spec, f, kSnareWideBand);
      c.value = std::max(c3, c5);
      c.accepted = c3 >= kSnareOverKick * c1 ||
                   (c1 > 0.0f && profile.valid && c5 >= kSnareOverKickProfile * profile.mid_ratio * c1);
      break;
    }
    case HitKind::hat:
      c.value = c4;
      c.accepted = c4 >= kHatOverLower * (c1 + c2 + c3) ||
                   (c1 > 0.0f && profile.valid && c4 >= kHatOverKickProfile * profile.high_ratio * c1);
      break;
    default:
      break;  // the common detector serves kick, snare and hat only
  }
  return c;
}

// The frames of the accepted candidates whose value reaches a share of the 0.9 quantile around them.
// Hats compare with the whole song. Kicks and snares compare with their 12 nearest candidates (and
// at least a hundredth of the song's quantile), so the drums of a quiet intro, build or break are
// measured against that passage rather than against the loudest part of the song.
std::vector<std::uint64_t> surviving_frames(std::span<const HitCandidate> accepted, HitKind kind) {
  std::vector<float> values;
  values.reserve(accepted.size());
  for (const auto& c : accepted) values.push_back(c.value);
  const float q = dsp::quantile(values, kSurvivorQuantile);
  const float local_share = kind == HitKind::kick    ? kKickLocalFloor
                            : kind == HitKind::snare ? kSnareLocalFloor
                                                     : 0.0f;
  std::vector<std::uint64_t> survivors;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const HitCandidate& c = accepted[i];
    const float floor = local_share > 0.0f
                            ? std::max(local_share * local_quantile(accepted, i), kLocalSongFloor * q)
                            : kSurvivorFloor * q;
    if (c.value >= floor) survivors.push_back(c.frame);
  }
  return survivors;
}

}  // namespace

std::vector<Hit> detect_hits(std::span<const float> envelope, HitKind kind, std::uint64_t wait,
                             float threshold, float delta, const Refiner& refiner,
                             const dsp::BandSpectrogram& spec, const KickProfile& profile, double fps) {
  std::vector<HitCandidate> accepted;
  for (const auto f : pick(envelope, fps, wait, delta, threshold)) {
    const HitCandidate c = classify_peak(spec, f, kind, profile);
    if (c.accepted) accepted.push_back(c);
  }
  return emit_hits(envelope, surviving_frames(accepted, kind), kind, refiner, fps, kMinGapSeconds);
}

KickProfile kick_profile(const dsp::BandSpectrogram& spec, std::span<const Hit> kicks, double fps) {
  std::vector<float> mid, high;
  for (const Hit& k : kicks) {
    if (!(k.s >= 0.25f)) continue;
    const std::uint64_t f = contrast_frame(spec, k.t, fps);
    const float low = contrast(spec, f, kKickBand);
    if (low <= 1e-12f) continue;
    mid.push_back(contrast(spec, f, kSnareWideBand) / low);
    high.push_back(contrast(spec, f, kHatBand) / low);
  }
  if (mid.size() < 8) return {0.0f, 0.0f, false};
  return {dsp::quantile(mid, 0.25), dsp::quantile(high, 0.25), true};
}

void remove_hats_on_snares(std::vector<Hit>& hats, std::span<const Hit> snares,
                           const dsp::BandSpectrogram& spec, double fps) {
  const auto ratio_at = [&](double t) {
    const std::uint64_t f = contrast_frame(spec, t, fps);
    return contrast(spec, f, kHatBand) / std::max(contrast(spec, f, kSnareWideBand), 1e-12f);
  };
  std::vector<float> ratios;
  for (const Hit& s : snares) {
    if (s.s >= 0.45f) ratios.push_back(ratio_at(s.t));
  }
  if (ratios.size() < 6) return;
  const float limit = 2.0f * dsp::quantile(ratios, 0.25);
  std::erase_if(hats, [&](const Hit& h) {
    if (!any_hit_in(snares, 0.45f, h.t - 0.015, h.t + 0.015)) return false;
    return ratio_at(h.t) < limit;
  });
}

std::vector<Hit> detect_onsets(std::span<const float> full, const Refiner& refiner, double fps) {
  const std::vector<std::uint64_t> peaks = pick(full, fps, 8, 0.04f, 0.07f);
  return emit_hits(full, peaks, HitKind::onset, refiner, fps, kMinGapSeconds);
}

std::vector<Hit> detect_bass(const dsp::BandSpectrogram& spec, std::span<const Hit> kicks,
                             std::span<const Hit> snares, const Refiner& refiner, double fps) {
  if (spec.centres.empty() || spec.frames < 32) return {};
  const auto [first, last] = dsp::band_range(spec.centres, kBassLoHz, kBassHiHz);
  if (first >= last) return {};
  const std::size_t n = spec.frames;
  if (spec.mags.size() < spec.bands * n || last > spec.bands) return {};

  std::vector<float> flux(n, 0.0f);
  add_band_flux(spec, spec.mags, kBassLoHz, kBassHiHz, dsp::log_compress_10, 1.0f, flux);

  // Silence the flux around strong kicks and snares: their low end is not a bass note.
  const auto mask = [&](std::span<const Hit> hits, float min_s) {
    for (const Hit& h : hits) {
      if (!(h.s >= min_s)) continue;
      const double a = std::floor((h.t - 0.04) * fps);
      const double z = std::ceil((h.t + 0.07) * fps);
      const std::size_t from = a > 0.0 ? static_cast<std::size_t>(std::min(a, 1e15)) : 0;
      const std::size_t to = z > 0.0 ? static_cast<std::size_t>(std::min(z, static_cast<double>(n))) : 0;
      for (std::size_t j = from; j < to; ++j) flux[j] = 0.0f;
    }
  };
  mask(kicks, 0.3f);
  mask(snares, 0.2f);

  const float scale = std::max(dsp::quantile(flux, 0.995), 1e-6f);
  for (float& v : flux) v /= scale;

  const std::vector<std::uint64_t> peaks = pick(flux, fps, round_count(fps * 0.06), 0.06f, 0.12f);
  std::vector<std::uint64_t> survivors;
  for (const auto j : peaks) {
    const double tp = dsp::peak_offset(flux, j) / fps;
    if (any_hit_in(kicks, 0.3f, tp - 0.07, tp + 0.04) || any_hit_in(snares, 0.2f, tp - 0.07, tp + 0.04))
      continue;
    survivors.push_back(j);
  }
  return emit_hits(flux, survivors, HitKind::bass, refiner, fps, kBassMinGapSeconds);
}

HitLists find_hits(std::span<const float> samples, std::uint32_t rate, const dsp::BandSpectrogram& spec,
                   const OnsetFeatures& features, double fps, const dsp::Tasks& tasks) {
  return find_hits(Refiner::make(samples, std::max<std::uint32_t>(rate, 1), tasks), spec, features, fps,
                   tasks);
}

HitLists find_hits(const Refiner& refiner, const dsp::BandSpectrogram& spec, const OnsetFeatures& features,
                   double fps, const dsp::Tasks& tasks) {
  HitLists out;
  // The onsets need nothing but the broadband envelope; the snares and hats need the kicks'
  // profile, and the bass needs the kicks and the snares.
  KickProfile profile;
  dsp::run_tasks(tasks, 2, [&](std::size_t i) {
    if (i == 0) {
      out.kick =
          detect_hits(features.kick, HitKind::kick, 9, 0.10f, 0.05f, refiner, spec, KickProfile{}, fps);
      profile = kick_profile(spec, out.kick, fps);
    } else {
      out.onset = detect_onsets(features.full, refiner, fps);
    }
  });
  dsp::run_tasks(tasks, 2, [&](std::size_t i) {
    if (i == 0) {
      out.snare = detect_hits(features.snare, HitKind::snare, 9, 0.10f, 0.05f, refiner, spec, profile, fps);
    } else {
      out.hat = detect_hits(features.hat, HitKind::hat, 6, 0.08f, 0.04f, refiner, spec, profile, fps);
    }
  });
  // The hats' clean-up and the bass read the kicks and snares and write lists of their own.
  dsp::run_tasks(tasks, 2, [&](std::size_t i) {
    if (i == 0) {
      remove_hats_on_snares(out.hat, out.snare, spec, fps);
    } else {
      out.bass = detect_bass(spec, out.kick, out.snare, refiner, fps);
    }
  });
  return out;
}

}  // namespace tamrix::analysis
