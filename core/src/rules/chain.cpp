// The filters every source's candidates go through, in order, and the hand edits.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "rules/beats.hpp"
#include "rules/pattern.hpp"
#include "rules/saturate.hpp"
#include "rules/stages.hpp"

namespace tamrix::rules {

namespace {

// Loudness: a press needs some block of the 50..300 ms after it at least this share of the song's
// loud level (the 99th percentile of the peak row), in power.
constexpr float loud_share = 0.003f;
constexpr float min_loud_power = 0.0001f;
constexpr float loud_percentile = 0.99f;
constexpr double loud_from = 0.05;
constexpr double loud_to = 0.3;
// Nothing of the loudness-tested sources in the last stretch before the song's last loud block.
constexpr double tail_margin = 0.12;
// Grid: a candidate stays within a quarter of a grid step, and never farther than this, in seconds.
constexpr double grid_share = 0.25;
constexpr double grid_max_distance = 0.035;
// Snapped presses closer than this merge.
constexpr double merge_distance = 0.002;
// Hand edits: a removed time takes presses this close; an added time is refused this close to one.
constexpr double removed_reach = 0.025;
constexpr double added_clearance = 0.01;
// Hand-placed presses may lie this far past the song's end.
constexpr double added_overhang = 1.0;

struct Loudness {
  float threshold = loud_share;
  double tail_limit = 0.0;  // seconds
};

float block_power(std::uint8_t peak) {
  const float v = static_cast<float>(peak) / 255.0f;
  return v * v;
}

Loudness loudness_reference(const Analysis& analysis) {
  const auto& peak = analysis.wave.peak;
  Loudness out;
  out.tail_limit = analysis.duration - tail_margin;
  if (peak.empty()) return out;
  // The byte at floor(0.99 L) of the sorted row, from a histogram of the bytes.
  std::array<std::size_t, 256> count{};
  for (const std::uint8_t b : peak) ++count[b];
  const std::size_t rank =
      std::min(saturating_cast<std::size_t>(std::floor(loud_percentile * static_cast<float>(peak.size()))),
               peak.size() - 1);
  std::size_t seen = 0;
  std::uint8_t q = 0;
  for (std::size_t v = 0; v < count.size(); ++v) {
    seen += count[v];
    if (seen > rank) {
      q = static_cast<std::uint8_t>(v);
      break;
    }
  }
  out.threshold = loud_share * std::max(block_power(q), min_loud_power);
  for (std::size_t i = peak.size(); i-- > 0;) {
    if (block_power(peak[i]) >= out.threshold) {
      out.tail_limit = static_cast<double>(i) * analysis.wave.dt - tail_margin;
      break;
    }
  }
  return out;
}

bool loud_after(const Analysis& analysis, const Loudness& loudness, double t) {
  const auto& peak = analysis.wave.peak;
  const double dt = analysis.wave.dt;
  if (!(dt > 0.0) || peak.empty()) return true;
  const std::size_t i0 = clamped_index(std::floor((t + loud_from) / dt), peak.size());
  const std::size_t i1 = clamped_index(std::ceil((t + loud_to) / dt), peak.size());
  std::uint8_t loudest = 0;
  for (std::size_t i = i0; i <= i1; ++i) loudest = std::max(loudest, peak[i]);
  return block_power(loudest) >= loudness.threshold;
}

double grid_steps(Grid grid) {
  switch (grid) {
    case Grid::beat:
      return 1.0;
    case Grid::eighth:
      return 2.0;
    default:
      return 4.0;
  }
}

bool near_grid(BeatLocator& beats, double steps, double t) {
  const std::span<const double> bt = beats.times();
  const std::size_t n = bt.size();
  const double p = beats.position(t);
  const std::size_t k = std::min(clamped_index(std::floor(p), n), n - 2);
  const double period = bt[k + 1] - bt[k];
  const double x = steps * (p - std::floor(p));
  const double distance = std::abs(x - std::round(x)) / steps * period;
  return !(distance > std::min(period / steps * grid_share, grid_max_distance));
}

// The section a press is judged by: the one containing it, else the last.
const Section& judged_section(const std::vector<Section>& sections, const SectionFinder& finder, double t) {
  return sections[finder.containing(t).value_or(sections.size() - 1)];
}

bool section_allows(const PadRule& rule, const Section& section) {
  const std::uint8_t lo = std::max<std::uint8_t>(rule.levelMin, 1);
  const std::uint8_t hi = std::min<std::uint8_t>(std::max<std::uint8_t>(rule.levelMax, 1), 5);
  if (section.level < lo || section.level > hi) return false;
  return rule.kinds.empty() || std::ranges::find(rule.kinds, section.kind) != rule.kinds.end();
}

bool in_ranges(const PadRule& rule, double t) {
  return std::ranges::any_of(rule.ranges, [t](const auto& r) { return r[0] <= t && t < r[1]; });
}

bool at_position(const Analysis& analysis, const PadRule& rule, BeatLocator& beats, double t) {
  const auto place = bar_place(analysis, beats, t);
  if (!place) return true;
  const int value = place->off_grid ? 0 : place->beat + 1;
  return std::ranges::any_of(rule.pos, [value](std::uint8_t p) { return p == value; });
}

void sort_by_time(std::vector<Press>& list) { std::ranges::stable_sort(list, {}, &Press::t); }

// Walking in time order, a press closer than `distance` to the last kept one replaces it when
// strictly stronger and is dropped otherwise.
void keep_apart(std::vector<Press>& list, double distance) {
  std::vector<Press> out;
  out.reserve(list.size());
  for (const Press& p : list) {
    if (!out.empty() && p.t - out.back().t < distance) {
      if (p.s > out.back().s) out.back() = p;
    } else {
      out.push_back(p);
    }
  }
  list = std::move(out);
}

void snap(const PadRule& rule, BeatLocator& beats, std::vector<Press>& list) {
  const double steps = grid_steps(rule.grid);
  for (Press& p : list) {
    // A grid line computed from absurd beat times can be non-finite: the press then stays put.
    const double g = grid_time(beats, p.t, steps);
    if (std::isfinite(g)) p.t = g;
  }
  sort_by_time(list);
  keep_apart(list, merge_distance);
}

void every_and_skip(const PadRule& rule, std::vector<Press>& list) {
  const std::size_t every = std::max<std::uint32_t>(rule.every, 1);
  const std::size_t skip = rule.skip;
  std::vector<Press> out;
  for (std::size_t i = skip; i < list.size(); i += every) out.push_back(list[i]);
  list = std::move(out);
}

void per_bar(const Analysis& analysis, const PadRule& rule, BeatLocator& beats, std::vector<Press>& list) {
  std::vector<std::int32_t> bars;
  bars.reserve(list.size());
  for (const Press& p : list) bars.push_back(bar_place(analysis, beats, p.t).value_or(BarPlace{}).bar);
  std::vector<bool> keep(list.size(), false);
  std::vector<std::size_t> group;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = start + 1;
    while (end < list.size() && bars[end] == bars[start]) ++end;
    group.clear();
    for (std::size_t i = start; i < end; ++i) group.push_back(i);
    // Strongest first, equal strengths in list order.
    std::ranges::stable_sort(group, [&](std::size_t a, std::size_t b) { return list[a].s > list[b].s; });
    for (std::size_t k = 0; k < group.size() && k < rule.perBar; ++k) keep[group[k]] = true;
    start = end;
  }
  std::vector<Press> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (keep[i]) out.push_back(list[i]);
  }
  list = std::move(out);
}

void hand_edits(const Analysis& analysis, const PadRule& rule, std::vector<Press>& list) {
  std::erase_if(list, [&](const Press& p) {
    return std::ranges::any_of(rule.removed, [&](double r) { return std::abs(r - p.t) <= removed_reach; });
  });
  for (const double a : rule.added) {
    if (!std::isfinite(a) || !(0.0 <= a && a <= analysis.duration + added_overhang)) continue;
    if (std::ranges::any_of(list, [a](const Press& p) { return std::abs(p.t - a) < added_clearance; }))
      continue;
    list.push_back(Press{a, 1.0f, 0, true});
  }
}

}  // namespace

std::vector<Press> filter_chain(const Analysis& analysis, const PadRule& rule, std::span<const double> bt,
                                std::vector<Press> list) {
  const std::size_t n = bt.size();
  // Only times in the song stay (a non-finite time never is), so the sorts see finite times.
  std::erase_if(
      list, [&](const Press& p) { return !std::isfinite(p.t) || !(0.0 <= p.t && p.t <= analysis.duration); });
  sort_by_time(list);

  const bool loudness_tested = needs_loudness(rule.source);
  const Loudness loudness = loudness_tested ? loudness_reference(analysis) : Loudness{};
  const bool grid_tested = rule.grid != Grid::any && n >= 2;
  const double steps = grid_steps(rule.grid);
  const SectionFinder sections(analysis.sections);
  BeatLocator beats(bt);
  std::erase_if(list, [&](const Press& p) {
    if (loudness_tested && !(p.t < loudness.tail_limit && loud_after(analysis, loudness, p.t))) return true;
    if (grid_tested && !near_grid(beats, steps, p.t)) return true;
    if (!analysis.sections.empty() && !section_allows(rule, judged_section(analysis.sections, sections, p.t)))
      return true;
    if (!rule.ranges.empty() && !in_ranges(rule, p.t)) return true;
    if (!rule.pos.empty() && !at_position(analysis, rule, beats, p.t)) return true;
    return false;
  });

  if (rule.snap && n >= 2) snap(rule, beats, list);
  every_and_skip(rule, list);
  if (rule.minGapMs > 0) keep_apart(list, static_cast<double>(rule.minGapMs) / 1000.0);
  if (rule.perBar > 0 && n >= 2) per_bar(analysis, rule, beats, list);
  hand_edits(analysis, rule, list);
  sort_by_time(list);
  return list;
}

}  // namespace tamrix::rules
