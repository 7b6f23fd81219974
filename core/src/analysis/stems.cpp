#include "analysis/stems.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/signal/onset_features.hpp"
#include "dsp/band_spectrogram.hpp"
#include "dsp/round.hpp"
#include "dsp/peaks.hpp"
#include "dsp/stats.hpp"
#include "analysis/rhythm/attacks.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/structure/hit_list.hpp"

namespace tamrix::analysis {
namespace {

constexpr double kHopSeconds = 0.005;
constexpr std::uint32_t kLongFftMinRate = 32000;
constexpr std::uint64_t kLongFft = 2048;
constexpr std::uint64_t kShortFft = 1024;
constexpr float kBandsPerOctave = 12.0f;
constexpr std::uint64_t kMinFrames = 32;
constexpr double kFluxQuantile = 0.995;
constexpr double kLevelQuantile = 0.98;
constexpr float kEmptyDb = -120.0f;
constexpr float kSilentStemDb = -40.0f;
constexpr float kGateBelowTopDb = 30.0f;
constexpr float kGateLoudnessFloorDb = -50.0f;
constexpr float kPickThreshold = 0.1f;
constexpr float kPickDelta = 0.06f;
constexpr float kQuietBeforeEntryDb = 25.0f;
constexpr float kEntryStrength = 0.85f;
constexpr float kFluxFloor = 1e-6f;
constexpr double kPowerFloor = 1e-12;
constexpr double kPickMaxSeconds = 0.03;  // the peak's own window, and the gate's delay after it
constexpr double kPickPreAverage = 0.1;
constexpr double kPickPostAverage = 0.07;
constexpr double kQuietFarSeconds = 0.3;  // before a vocal entry: the stretch that must be quiet
constexpr double kQuietNearSeconds = 0.04;

// What differs between the two kinds of stem.
struct StemSettings {
  float spec_lo;  // spectrogram range, Hz
  float spec_hi;
  float band_lo;  // bands searched, Hz
  float band_hi;
  Compression compress;
  double min_distance_s;  // peak picking
  double min_gap_s;       // between emitted hits
};

StemSettings settings_for(HitKind kind) {
  if (kind == HitKind::bass) return {25.0f, 400.0f, 30.0f, 400.0f, dsp::log_compress_10, 0.06, 0.05};
  return {120.0f, 8000.0f, 150.0f, 8000.0f, dsp::log_compress_1000, 0.09, 0.08};
}

using dsp::round_count;

// Loudness of frame k over [k hop - 2 hop, k hop + 2 hop) from running sums of squares in f64.
std::vector<float> stem_loudness(std::span<const float> x, std::uint64_t hop, std::uint64_t frames) {
  std::vector<double> prefix(x.size() + 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x[i];
    prefix[i + 1] = prefix[i] + v * v;
  }
  std::vector<float> out(frames, kEmptyDb);
  const std::uint64_t n = x.size();
  for (std::uint64_t k = 0; k < frames; ++k) {
    const std::uint64_t centre = k * hop;
    const std::uint64_t a = centre > 2 * hop ? centre - 2 * hop : 0;
    const std::uint64_t e = std::min(centre + 2 * hop, n);
    if (e <= a) continue;
    const double mean = (prefix[e] - prefix[a]) / static_cast<double>(e - a);
    out[k] = static_cast<float>(10.0 * std::log10(mean + kPowerFloor));
  }
  return out;
}

// Level of the bands [first, end) per frame in dB; kEmptyDb throughout without bands.
std::vector<float> band_level(const dsp::BandSpectrogram& spec, std::size_t first, std::size_t end) {
  const std::uint64_t frames = spec.frames;
  std::vector<float> level(frames, kEmptyDb);
  if (first >= end) return level;
  std::vector<double> power(frames, 0.0);
  for (std::size_t b = first; b < end; ++b) {
    const float* row = spec.mags.data() + b * frames;
    for (std::uint64_t i = 0; i < frames; ++i) power[i] += static_cast<double>(row[i]) * row[i];
  }
  for (std::uint64_t i = 0; i < frames; ++i)
    level[i] = static_cast<float>(10.0 * std::log10(power[i] + kPowerFloor));
  return level;
}

// The curves a stem's hits are read from, frame by frame.
struct StemCurves {
  double fps = 0.0;
  std::vector<float> flux;   // band flux over its 0.995 quantile
  std::vector<float> level;  // band level, dB
  float level_top = 0.0f;    // its 0.98 quantile
  std::vector<float> loud;   // loudness, dB
  float loud_top = 0.0f;     // its 0.98 quantile
};

// Steps 2-6: the spectrogram of the stem's own range, its flux, band level and loudness; none
// under kMinFrames frames.
std::optional<StemCurves> stem_curves(std::span<const float> samples, std::uint32_t sample_rate,
                                      const StemSettings& cfg) {
  const std::uint32_t sr_eff = std::max<std::uint32_t>(sample_rate, 1);
  const std::uint64_t hop = std::max<std::uint64_t>(round_count(sr_eff * kHopSeconds), 1);
  const std::uint64_t n_fft = sample_rate >= kLongFftMinRate ? kLongFft : kShortFft;
  const dsp::BandSpectrogram spec =
      dsp::band_spectrogram(samples, sr_eff, hop, n_fft, cfg.spec_lo, cfg.spec_hi, kBandsPerOctave, 0.0f);
  const std::uint64_t frames = spec.frames;
  if (frames < kMinFrames || spec.mags.size() < spec.bands * frames) return std::nullopt;
  StemCurves c;
  c.fps = static_cast<double>(sr_eff) / static_cast<double>(hop);
  const auto [first, end] = dsp::band_range(spec.centres, cfg.band_lo, cfg.band_hi);
  c.flux.assign(frames, 0.0f);
  add_band_flux(spec, spec.mags, cfg.band_lo, cfg.band_hi, cfg.compress, 1.0f, c.flux);
  const float flux_scale = std::max(dsp::quantile(c.flux, kFluxQuantile), kFluxFloor);
  for (float& v : c.flux) v /= flux_scale;
  c.level = band_level(spec, first, end);
  c.level_top = dsp::quantile(c.level, kLevelQuantile);
  c.loud = stem_loudness(samples, hop, frames);
  c.loud_top = dsp::quantile(c.loud, kLevelQuantile);
  return c;
}

// Steps 7-8: flux peaks whose band level and loudness a little after the peak are near the top.
std::vector<std::uint64_t> gated_peaks(const StemCurves& c, const StemSettings& cfg) {
  const double fps = c.fps;
  const std::uint64_t m = round_count(fps * kPickMaxSeconds);
  const std::vector<std::uint64_t> candidates =
      dsp::peak_pick(c.flux, m, m, round_count(fps * kPickPreAverage), round_count(fps * kPickPostAverage),
                     round_count(fps * cfg.min_distance_s), kPickDelta, kPickThreshold);
  const float loud_floor = std::max(c.loud_top - kGateBelowTopDb, kGateLoudnessFloorDb);
  const std::uint64_t last = c.flux.size() - 1;
  std::vector<std::uint64_t> staying;
  for (const std::uint64_t j : candidates) {
    const std::uint64_t g = std::min(j + m, last);
    if (c.level[g] >= c.level_top - kGateBelowTopDb && c.loud[g] >= loud_floor) staying.push_back(j);
  }
  return staying;
}

// A vocal entering after a quiet stretch is at least kEntryStrength strong.
float entry_strength(const StemCurves& c, std::uint64_t j, float s) {
  const std::uint64_t quiet_far = round_count(c.fps * kQuietFarSeconds);
  const std::uint64_t quiet_near = round_count(c.fps * kQuietNearSeconds);
  const std::uint64_t lo = j > quiet_far ? j - quiet_far : 0;
  const std::uint64_t hi = j > quiet_near ? j - quiet_near : 0;
  if (hi <= lo) return s;
  const float loudest = *std::max_element(c.level.begin() + static_cast<std::ptrdiff_t>(lo),
                                          c.level.begin() + static_cast<std::ptrdiff_t>(hi));
  return loudest < c.level_top - kQuietBeforeEntryDb ? std::max(s, kEntryStrength) : s;
}

}  // namespace

std::vector<Hit> stem_hits(std::span<const float> samples, std::uint32_t sample_rate,
                           std::span<const double> beat_times, HitKind kind) {
  const std::uint32_t sr_eff = std::max<std::uint32_t>(sample_rate, 1);
  // A stem under one second gives no hits.
  if (samples.size() < sr_eff) return {};
  const StemSettings cfg = settings_for(kind);

  // The stem's curves; a stem that never gets loud is silent.
  const std::optional<StemCurves> curves = stem_curves(samples, sample_rate, cfg);
  if (!curves || curves->loud_top < kSilentStemDb) return {};
  const StemCurves& c = *curves;

  // Candidates that pass the level gate.
  const std::vector<std::uint64_t> staying = gated_peaks(c, cfg);
  if (staying.empty()) return {};

  // Strength scale and attack finder.
  std::vector<float> peaks;
  peaks.reserve(staying.size());
  for (const std::uint64_t j : staying) peaks.push_back(c.flux[j]);
  const float q98 = std::max(dsp::quantile(peaks, kLevelQuantile), kFluxFloor);
  const Refiner refiner = Refiner::make(samples, sr_eff);

  // Hits at the refined attacks, at least the minimum gap apart, with their beat positions.
  std::vector<Hit> hits;
  for (const std::uint64_t j : staying) {
    const double t = refiner.attack(kind, dsp::peak_offset(c.flux, j) / c.fps);
    if (!hits.empty() && t - hits.back().t < cfg.min_gap_s) continue;
    float s = std::clamp(c.flux[j] / q98, 0.0f, 1.0f);
    if (kind == HitKind::vocal) s = entry_strength(c, j, s);
    Hit h;
    h.t = t;
    h.kind = kind;
    h.s = s;
    h.a = 0.0f;
    h.p = 0.0f;
    h.b = beat_position(t, beat_times);
    hits.push_back(h);
  }

  // Strengths rescaled over the stem's hits.
  normalize_hit_strengths(hits);
  return hits;
}

Analysis with_stems(const Analysis& analysis, std::span<const float> vocals, std::span<const float> bass,
                    std::uint32_t sample_rate) {
  // A copy of the record and its beat times.
  Analysis out = analysis;
  const std::uint32_t sr = std::max<std::uint32_t>(sample_rate, 1);
  std::vector<double> beat_times;
  beat_times.reserve(out.beats.size());
  for (const Beat& b : out.beats) beat_times.push_back(b.t);
  const bool bass_long_enough = bass.size() >= sr;

  // The mix's own hits stay, except those the stems replace.
  std::erase_if(out.hits, [&](const Hit& h) {
    return h.kind == HitKind::vocal || (bass_long_enough && h.kind == HitKind::bass);
  });

  // The vocal hits, and the bass hits when the bass stem is long enough.
  const std::vector<Hit> vocal_hits = stem_hits(vocals, sample_rate, beat_times, HitKind::vocal);
  out.hits.insert(out.hits.end(), vocal_hits.begin(), vocal_hits.end());
  if (bass_long_enough) {
    const std::vector<Hit> bass_hits = stem_hits(bass, sample_rate, beat_times, HitKind::bass);
    out.hits.insert(out.hits.end(), bass_hits.begin(), bass_hits.end());
  }

  // All hits in time order (equal times keep their order); the record now has vocals.
  std::stable_sort(out.hits.begin(), out.hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  out.vocals = true;
  return out;
}

}  // namespace tamrix::analysis
