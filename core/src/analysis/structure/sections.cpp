#include "analysis/structure/sections.hpp"

#include "analysis/rhythm/beats.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::analysis {
namespace {

constexpr double kLeadIn = 0.5;        // seconds before the first downbeat that make a bar of their own
constexpr std::size_t kBlockBars = 4;  // bars either side of a boundary in the novelty
constexpr std::size_t kMinSectionBars = 4;
constexpr float kJumpDb = 6.0f;
constexpr float kEmptyDb = -110.0f;
constexpr float kEmptyBarDb = -100.0f;
constexpr double kPowerFloor = 1e-10;
constexpr double kEnergyFloor = 1e-12;
constexpr std::uint8_t kWholeSongLevel = 3;

// Features standardised per song; the novelty weighs them (loudness first).
constexpr float kMinFeatureDeviation = 0.001f;
constexpr std::array<float, 5> kNoveltyWeights{1.6f, 1.0f, 0.8f, 0.8f, 1.0f};
constexpr float kNoveltySigmas = 0.6f;  // above the mean novelty a boundary peak must reach
constexpr float kMinNoveltyThreshold = 0.9f;

// Levels 5 ... 2 from these dB against the reference, 1 below.
constexpr std::array<float, 4> kLevelFloorsDb{-1.5f, -4.0f, -8.0f, -14.0f};
constexpr double kReferenceBars = 2.0;  // the reference section is at least this long
constexpr double kBarSlack = 0.01;      // s
constexpr float kNoReference = -200.0f;
constexpr float kNoReferenceBelow = -199.0f;

// Kinds.
constexpr std::uint8_t kDropLevel = 4;
constexpr std::uint8_t kBreakLevelDrop = 2;
constexpr double kMaxBuildBars = 16.0;
constexpr double kBuildSlack = 0.1;  // s

// floor(fps × x) as a frame index, 0 for negative or non-finite products.
std::size_t floor_frame(double fps, double x) {
  const double v = fps * x;
  if (!(v > 0.0)) return 0;
  if (v >= 1.8e19) return SIZE_MAX;
  return static_cast<std::size_t>(v);
}

float mean_over(std::span<const float> curve, FrameRange r) {
  r.hi = std::min(r.hi, curve.size());
  if (r.hi <= r.lo) return 0.0f;
  float sum = 0.0f;
  for (std::size_t i = r.lo; i < r.hi; ++i) sum += curve[i];
  return sum / static_cast<float>(r.hi - r.lo);
}

// Bar edges: the downbeats, 0 before a lead-in longer than kLeadIn, the end of the bar after the
// last downbeat (within the song), and the song's end after a tail longer than kLeadIn.
std::vector<double> bar_edges(std::span<const double> d, double bar_len, double duration) {
  std::vector<double> e;
  if (d.front() > kLeadIn) e.push_back(0.0);
  e.insert(e.end(), d.begin(), d.end());
  const double closing = d.back() + bar_len;
  e.push_back(std::min(closing, duration));
  if (duration > closing + kLeadIn) e.push_back(duration);
  return e;
}

// Each feature standardised over the song's bars: mean 0, deviation 1 (at least kMinFeatureDeviation).
std::vector<BarFeatures> standardised(std::span<const BarFeatures> raw) {
  const std::size_t bars = raw.size();
  std::vector<BarFeatures> z(bars);
  const auto kf = static_cast<float>(bars);
  for (std::size_t c = 0; c < kNoveltyWeights.size(); ++c) {
    float sum = 0.0f;
    for (std::size_t j = 0; j < bars; ++j) sum += raw[j][c];
    const float mean = sum / kf;
    float sq = 0.0f;
    for (std::size_t j = 0; j < bars; ++j) sq += (raw[j][c] - mean) * (raw[j][c] - mean);
    const float dev = std::max(std::sqrt(sq / kf), kMinFeatureDeviation);
    for (std::size_t j = 0; j < bars; ++j) z[j][c] = (raw[j][c] - mean) / dev;
  }
  return z;
}

// Novelty at every inner boundary: the weighted distance between the blocks of bars either side.
std::vector<float> boundary_novelty(std::span<const BarFeatures> z) {
  const std::size_t bars = z.size();
  std::vector<float> novelty(bars + 1, 0.0f);
  for (std::size_t j = 1; j < bars; ++j) {
    const std::size_t l0 = j >= kBlockBars ? j - kBlockBars : 0;
    const std::size_t r1 = std::min(j + kBlockBars, bars);
    float acc = 0.0f;
    for (std::size_t c = 0; c < kNoveltyWeights.size(); ++c) {
      float left = 0.0f, right = 0.0f;
      for (std::size_t x = l0; x < j; ++x) left += z[x][c];
      for (std::size_t x = j; x < r1; ++x) right += z[x][c];
      const float diff = right / static_cast<float>(r1 - j) - left / static_cast<float>(j - l0);
      acc += kNoveltyWeights[c] * diff * diff;
    }
    novelty[j] = std::sqrt(acc);
  }
  return novelty;
}

// Section starts as bar indices, from 0 to `bars`: novelty peaks above the song's threshold and
// loudness jumps, at least kMinSectionBars apart (a stronger peak replaces a close earlier one).
std::vector<std::size_t> pick_boundaries(std::span<const float> novelty, std::span<const BarFeatures> raw) {
  const std::size_t bars = raw.size();
  float nsum = 0.0f;
  for (float v : novelty) nsum += v;
  const float mu = nsum / static_cast<float>(novelty.size());
  float nsq = 0.0f;
  for (float v : novelty) nsq += (v - mu) * (v - mu);
  const float sigma = std::sqrt(nsq / static_cast<float>(novelty.size()));
  const float threshold = std::max(mu + kNoveltySigmas * sigma, kMinNoveltyThreshold);
  std::vector<std::size_t> cuts{0};
  for (std::size_t j = 1; j < bars; ++j) {
    const float jump = std::abs(raw[j][0] - raw[j - 1][0]);
    const bool peak = novelty[j] >= novelty[j - 1] && novelty[j] >= novelty[j + 1] && novelty[j] > threshold;
    if (!peak && !(jump > kJumpDb)) continue;
    if (j - cuts.back() >= kMinSectionBars) {
      cuts.push_back(j);
    } else if (cuts.back() != 0 && novelty[j] > novelty[cuts.back()]) {
      cuts.back() = j;
    }
  }
  cuts.push_back(bars);
  return cuts;
}

// Sets db and level against the loudest section of at least two bars (of any section when none is
// that long); returns the highest level.
std::uint8_t set_levels(std::vector<Section>& out, std::span<const float> level_db, double bar_len) {
  float reference = kNoReference;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].end - out[i].start >= kReferenceBars * bar_len - kBarSlack)
      reference = std::max(reference, level_db[i]);
  }
  if (reference < kNoReferenceBelow) {
    for (float v : level_db) reference = std::max(reference, v);
  }
  std::uint8_t max_level = 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].db = level_db[i] - reference;
    out[i].level = level_of_db(out[i].db);
    max_level = std::max(max_level, out[i].level);
  }
  return max_level;
}

// Kinds from the levels: intro, drops, breaks and an outro, then builds before drops.
void set_kinds(std::vector<Section>& out, std::uint8_t max_level, double bar_len) {
  const std::size_t count = out.size();
  if (count == 1) {
    out[0].kind = SectionKind::verse;
    return;
  }
  out[0].kind = out[1].level > out[0].level ? SectionKind::intro : SectionKind::verse;
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint8_t level = out[i].level;
    const std::uint8_t prev = out[i - 1].level;
    const bool last = i + 1 == count;
    if (last && level < max_level && prev > level) {
      out[i].kind = SectionKind::outro;
    } else if (level >= kDropLevel && prev < level) {
      out[i].kind = SectionKind::drop;
    } else if (level + kBreakLevelDrop <= max_level && prev > level && !last) {
      out[i].kind = SectionKind::break_;
    } else {
      out[i].kind = SectionKind::verse;
    }
  }
  for (std::size_t i = 2; i < count; ++i) {
    Section& before = out[i - 1];
    if (out[i].kind == SectionKind::drop &&
        (before.kind == SectionKind::break_ || before.kind == SectionKind::verse) &&
        before.level < out[i].level && before.end - before.start <= kMaxBuildBars * bar_len + kBuildSlack) {
      before.kind = SectionKind::build;
    }
  }
}

}  // namespace

FrameRange frame_range(double fps, double a, double b, std::size_t len) {
  if (len == 0) return {0, 0};
  const std::size_t lo = std::min(floor_frame(fps, a), len - 1);
  const std::size_t hi = std::min(std::max(std::min(floor_frame(fps, b), len - 1), lo + 1), len);
  return {lo, hi};
}

BarFeatures bar_features(const OnsetFeatures& f, double fps, double a, double b) {
  BarFeatures out{};
  if (f.loud_db.empty()) {
    out[0] = kEmptyBarDb;
  } else {
    const FrameRange r = frame_range(fps, a, b, f.loud_db.size());
    double sum = 0.0;
    for (std::size_t i = r.lo; i < r.hi; ++i) sum += std::pow(10.0, static_cast<double>(f.loud_db[i]) / 10.0);
    out[0] = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(r.hi - r.lo) + kPowerFloor));
  }
  out[1] = mean_over(f.low_log, frame_range(fps, a, b, f.low_log.size()));
  out[2] = mean_over(f.high_log, frame_range(fps, a, b, f.high_log.size()));
  out[3] = 10.0f * mean_over(f.full, frame_range(fps, a, b, f.full.size()));
  out[4] = 10.0f * mean_over(f.kick, frame_range(fps, a, b, f.kick.size()));
  for (float& v : out) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  return out;
}

float mean_db(const OnsetFeatures& f, double fps, double a, double b) {
  const FrameRange r = frame_range(fps, a, b, f.loud_db.size());
  if (r.hi <= r.lo) return kEmptyDb;
  double power = 0.0;
  double energy = 0.0;
  std::size_t energy_count = 0;
  for (std::size_t i = r.lo; i < r.hi; ++i) {
    power += std::pow(10.0, static_cast<double>(f.loud_db[i]) / 10.0);
    if (i < f.low_energy.size()) {
      energy += f.low_energy[i];
      ++energy_count;
    }
  }
  const double p = power / static_cast<double>(r.hi - r.lo);
  const double e = energy_count > 0 ? energy / static_cast<double>(energy_count) : 0.0;
  const auto half_p = static_cast<float>(0.5 * (10.0 * std::log10(p + kPowerFloor)));
  const auto half_e = static_cast<float>(0.5 * (10.0 * std::log10(e + kEnergyFloor)));
  const float db = half_p + half_e;
  return std::isfinite(db) ? db : kEmptyDb;
}

std::uint8_t level_of_db(float db) {
  std::uint8_t level = 5;
  for (const float floor : kLevelFloorsDb) {
    if (db >= floor) return level;
    --level;
  }
  return level;
}

std::size_t section_index(std::span<const Section> sections, double t) {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].start <= t && t < sections[i].end) return i;
  }
  return 0;
}

Section whole_song_section(double duration) {
  Section s;
  s.start = 0.0;
  s.end = duration;
  s.level = kWholeSongLevel;
  s.db = 0.0f;
  s.kind = SectionKind::verse;
  return s;
}

std::vector<Section> find_sections(std::span<const Beat> beats, const OnsetFeatures& f, double fps,
                                   double duration) {
  const std::vector<double> d = downbeat_times(beats);
  if (d.size() < kMinBarStartsForSections) return {whole_song_section(duration)};

  const double bar_len = (d.back() - d.front()) / static_cast<double>(d.size() - 1);
  const std::vector<double> e = bar_edges(d, bar_len, duration);
  const std::size_t bars = e.size() - 1;
  std::vector<BarFeatures> raw(bars);
  for (std::size_t j = 0; j < bars; ++j) raw[j] = bar_features(f, fps, e[j], e[j + 1]);
  const std::vector<std::size_t> cuts = pick_boundaries(boundary_novelty(standardised(raw)), raw);

  std::vector<Section> out;
  std::vector<float> level_db;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    Section s;
    s.start = e[cuts[i]];
    s.end = e[cuts[i + 1]];
    out.push_back(s);
    level_db.push_back(mean_db(f, fps, s.start, s.end));
  }
  const std::uint8_t max_level = set_levels(out, level_db, bar_len);
  set_kinds(out, max_level, bar_len);
  out.front().start = 0.0;
  out.back().end = duration;
  return out;
}

}  // namespace tamrix::analysis
