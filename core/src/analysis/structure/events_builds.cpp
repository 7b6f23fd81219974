/*
 * Finds the stretch leading up to each drop section and cuts strong ones out as sections of their
 * own. For each drop, find_builds counts downbeats up to its start, then tries a dense run of
 * snare and clap hits, a high band rising bar by bar, and finally a preceding section already
 * marked as a build; the first match gives the drop's one event. split_build_sections takes those
 * events and edits the section list in place, recomputing levels on both sides of each split. Both
 * rely on downbeats in ascending order.
 */
#include "analysis/structure/events_builds.hpp"

#include "dsp/stats.hpp"
#include "analysis/rhythm/beats.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tamrix::analysis::events {
namespace {

// Builds: a snare roll or a rising high band leading into a drop.
constexpr float kMinRollStrength = 0.15f;
constexpr double kRollLead = 0.02;
// Just under 0.75, so rounding cannot reject a bar with exactly three hits per four beats.
constexpr double kRollMinDensity = 0.749999999;
constexpr double kDefaultRollDensity = 0.75;
constexpr double kRollOverMedian = 1.5;
constexpr std::size_t kMaxBuildBars = 16;
constexpr double kBuildLead = 0.005;  // s the build starts before its first bar
constexpr double kBarHead = 0.25;     // the part of a bar whose high band counts
constexpr float kMinHighRise = 0.01f;
constexpr float kRollBuildStrength = 1.0f;
constexpr float kRisingBuildStrength = 0.8f;
constexpr float kSectionBuildStrength = 0.6f;
// Lies between the 0.6 and 0.8 strengths above: roll and rising builds can split a section, while
// a build taken from an existing build section never does.
constexpr float kMinSplitBuildStrength = 0.75f;
constexpr double kSplitAfterBars = 0.9;
constexpr double kSplitBeforeEnd = 0.5;  // s
constexpr std::uint8_t kBreakLevelDrop = 2;

// Snare and clap hits per beat of a bar, and the density above which a bar counts as a roll.
class RollDensity {
 public:
  RollDensity(const Context& c, std::span<const Hit> hits, double bpb) : bpb_(bpb) {
    for (const Hit& h : hits) {
      if ((h.kind == HitKind::snare || h.kind == HitKind::clap) && h.s >= kMinRollStrength)
        rolls_.push_back(h.t);
    }
    // density() searches this list by bisection, so it must be sorted before the loop below makes
    // its first call.
    std::sort(rolls_.begin(), rolls_.end());
    std::vector<double> filled;
    for (std::size_t k = 0; k + 1 < c.d.size(); ++k) {
      const double v = density(c.d[k], c.d[k + 1]);
      // Bars without hits stay out of the median; otherwise long snare-free stretches would pull
      // the threshold towards zero. With a usual two hits per four-beat bar the median is 0.5 and
      // the threshold 0.75, so a roll needs three hits.
      if (v > 0.0) filled.push_back(v);
    }
    threshold_ = filled.empty() ? kDefaultRollDensity : kRollOverMedian * dsp::median(filled);
  }

  // Both ends shift 20 ms earlier, so a hit played slightly ahead of a downbeat counts for the bar
  // it opens, and adjoining bars never share a hit. The divisor is the nominal beat count, even
  // for a bar the drop cuts short.
  double density(double a, double e) const {
    const auto from = std::lower_bound(rolls_.begin(), rolls_.end(), a - kRollLead);
    const auto to = std::lower_bound(rolls_.begin(), rolls_.end(), e - kRollLead);
    return to > from ? static_cast<double>(to - from) / bpb_ : 0.0;
  }

  bool is_roll(double a, double e) const {
    const double v = density(a, e);
    return v >= kRollMinDensity && v >= threshold_;
  }

 private:
  double bpb_;
  std::vector<double> rolls_;
  double threshold_ = 0.0;
};

// The bars before a drop starting at s0: bar x starts on downbeat x and ends on the next one,
// the last (x = k - 1) at the drop.
struct BarsBeforeDrop {
  // Held by reference: the downbeat list must outlive this struct.
  const std::vector<double>& d;
  std::int64_t k;
  double s0;
  double at(std::int64_t x) const { return d[static_cast<std::size_t>(x)]; }
  double end(std::int64_t x) const { return x + 1 < k ? d[static_cast<std::size_t>(x + 1)] : s0; }
};

// A snare roll of up to kMaxBuildBars bars ending in bar j0 (or the bar before when a cut takes j0).
std::optional<Event> roll_build(const BarsBeforeDrop& bars, const RollDensity& rolls,
                                std::span<const Event> cuts, std::int64_t j0) {
  const auto is_roll_bar = [&](std::int64_t x) { return rolls.is_roll(bars.at(x), bars.end(x)); };
  std::int64_t j = j0;
  if (!is_roll_bar(j)) {
    for (const Event& cut : cuts) {
      if (cut.start < bars.end(j) && cut.end > bars.at(j)) {
        j -= 1;
        break;
      }
    }
  }
  std::int64_t earliest = -1;
  // With j = 20 this is bar 5, giving 16 bars at most. If a cut moved j from 0 to -1, the loop
  // does not run and no build results.
  const std::int64_t stop = std::max<std::int64_t>(j - static_cast<std::int64_t>(kMaxBuildBars) + 1, 0);
  for (std::int64_t x = j; x >= stop && x >= 0; --x) {
    if (!is_roll_bar(x)) break;
    earliest = x;
  }
  if (earliest < 0) return std::nullopt;
  return Event{EventKind::build, bars.at(earliest) - kBuildLead, bars.s0, kRollBuildStrength};
}

// Mean high band over the head of bar x: its first quarter, and on to the first cut after that.
float bar_head_high(const Context& c, const BarsBeforeDrop& bars, std::span<const Event> cuts,
                    std::int64_t x) {
  // Without a cut after the first quarter, the whole bar is averaged. For a bar from 10 to 12 s, a
  // cut at 11.5 ends the range there, while one at 10.3 is ignored.
  const std::span<const float> high = c.f.high_log;
  if (high.empty()) return 0.0f;
  const double a = bars.at(x);
  double h = bars.end(x);
  const double first_quarter = a + kBarHead * (h - a);
  double moved = h;
  for (const Event& cut : cuts) {
    if (cut.start > first_quarter && cut.start < h) moved = std::min(moved, cut.start);
  }
  h = moved;
  const std::size_t n = high.size();
  const double fa = c.fps * a;
  // The 1.8e19 cap keeps the conversion within 64 bits. lo stays on a real frame and hi at least
  // one past it, so the divisor below is never zero.
  const std::size_t lo =
      std::min<std::size_t>(fa > 0.0 ? static_cast<std::size_t>(std::min(fa, 1.8e19)) : 0, n - 1);
  const double fh = c.fps * h;
  const std::size_t hi = std::max(
      std::min<std::size_t>(fh > 0.0 ? static_cast<std::size_t>(std::min(fh, 1.8e19)) : 0, n), lo + 1);
  double sum = 0.0;
  for (std::size_t i = lo; i < hi && i < n; ++i) sum += high[i];
  return static_cast<float>(sum / static_cast<double>(hi - lo));
}

// A high band rising bar by bar into bar j0 (or the bar before when a cut starts in j0's first quarter).
std::optional<Event> rising_build(const Context& c, const BarsBeforeDrop& bars, std::span<const Event> cuts,
                                  std::int64_t j0) {
  std::int64_t j = j0;
  if (j >= 1) {
    const double quarter = bars.at(j) + kBarHead * (bars.end(j) - bars.at(j));
    for (const Event& cut : cuts) {
      if (cut.start <= quarter && cut.end > bars.at(j)) {
        j -= 1;
        break;
      }
    }
  }
  // At least 1, because each test also reads bar j - 1.
  const std::int64_t lower = std::max<std::int64_t>(j - static_cast<std::int64_t>(kMaxBuildBars - 1), 1);
  const auto head = [&](std::int64_t x) { return bar_head_high(c, bars, cuts, x); };
  if (!(j >= lower && head(j) > head(j - 1) + kMinHighRise)) return std::nullopt;
  // Walks back while each bar exceeds the one before by more than 0.01. Heads of 0.30, 0.20, 0.25
  // and 0.31 start the build at the 0.20 bar, the low point of the rise.
  std::int64_t r = j - 1;
  while (r >= lower && head(r) > head(r - 1) + kMinHighRise) --r;
  return Event{EventKind::build, bars.at(r) - kBuildLead, bars.s0, kRisingBuildStrength};
}

}  // namespace

std::vector<Event> find_builds(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                               std::span<const Event> cuts, double bpb) {
  std::vector<Event> builds;
  const std::vector<double>& d = c.d;
  if (d.size() <= 3) return builds;
  const RollDensity rolls(c, hits, bpb);

  for (std::size_t si = 0; si < sections.size(); ++si) {
    const Section& sec = sections[si];
    if (sec.kind != SectionKind::drop) continue;
    const double s0 = sec.start;
    const auto k =
        static_cast<std::int64_t>(std::upper_bound(d.begin(), d.end(), s0 + kDownbeatSlack) - d.begin());
    if (k < 2) continue;
    // Picks the last bar with real length before the drop. With downbeats at 0, 2, 4 and 6, a drop
    // at 6 gives k = 4 and bar 2 (4 to 6); a drop well past 6 gives bar 3, which ends at the drop.
    const std::int64_t j0 =
        std::abs(d[static_cast<std::size_t>(k - 1)] - s0) > kDownbeatSlack ? k - 1 : k - 2;
    const BarsBeforeDrop bars{d, k, s0};
    if (const std::optional<Event> roll = roll_build(bars, rolls, cuts, j0)) {
      builds.push_back(*roll);
    } else if (const std::optional<Event> rising = rising_build(c, bars, cuts, j0)) {
      builds.push_back(*rising);
    } else if (si >= 1 && sections[si - 1].kind == SectionKind::build) {
      builds.push_back({EventKind::build, sections[si - 1].start, s0, kSectionBuildStrength});
    }
  }
  return builds;
}

void split_build_sections(const Context& c, std::vector<Section>& sections, std::span<const Event> builds,
                          double bpb) {
  if (sections.empty()) return;
  // Taken once, before any split, so all recomputed levels are measured against the same
  // reference.
  const float reference = reference_level(c, sections);
  std::uint8_t max_level = 0;
  for (const Section& s : sections) max_level = std::max(max_level, s.level);
  const double bar = median_interval(c.beats) * bpb;
  for (const Event& e : builds) {
    if (!(e.s >= kMinSplitBuildStrength)) continue;
    const double b = e.start;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // Leaves a head longer than 0.9 bar and a tail longer than 0.5 s. With 2 s bars, a section
      // from 20 to 40 splits only for a build starting between 21.8 and 39.5.
      if (!(sections[i].start + kSplitAfterBars * bar < b && b < sections[i].end - kSplitBeforeEnd)) continue;
      // Copied before the end is changed, so the tail keeps the section's original end.
      Section tail = sections[i];
      sections[i].end = b;
      set_level(c, sections[i], reference);
      Section& head = sections[i];
      // Uses the level just recomputed for the shortened head. With a top level of 5, a head at 3
      // or lower that follows a louder section becomes a break.
      if (i > 0 && head.level + kBreakLevelDrop <= max_level && sections[i - 1].level > head.level) {
        head.kind = SectionKind::break_;
      } else if (head.kind == SectionKind::build) {
        head.kind = SectionKind::verse;
      }
      tail.start = b;
      set_level(c, tail, reference);
      tail.kind = SectionKind::build;
      // Inserting may move the sections and invalidates `head`, so it comes last, and the loop
      // stops after one split per build.
      sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
      break;
    }
  }
}

}  // namespace tamrix::analysis::events
