#include "analysis/structure/events.hpp"

#include "dsp/round.hpp"
#include "dsp/stats.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/structure/sections.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace tamrix::analysis {
namespace {

// Cuts: the loudness falls by kCutTrigger within kCutWindow and recovers within a few bars.
constexpr std::size_t kMinCutBeats = 8;
constexpr double kMinCutSongSeconds = 6.0;
constexpr double kCutWindow = 0.12;         // s
constexpr double kCutLookBack = 2.0;        // s of music before a fall that set its level
constexpr std::size_t kCutGuardFrames = 2;  // frames before the fall left out of that level
constexpr double kCutLevelQuantile = 0.2;
constexpr float kCutTrigger = 12.0f;     // dB fall within the window
constexpr float kCutQuietFloor = 30.0f;  // dB below the loudest frame the music before must reach
constexpr float kCutStart = 6.0f;        // dB below the level where the cut starts
constexpr float kCutRecover = 8.0f;      // dB below the level where the music is back
constexpr double kShortestCutBeats = 0.7;
constexpr double kShortestCut = 0.2;  // s
constexpr double kLongestCutBeats = 8.0;
constexpr double kLongestCutSlack = 0.3;  // s
constexpr double kCutLead = 0.01;         // s the cut starts before its first quiet frame
constexpr float kCutStrength = 0.7f;
constexpr float kCutIntoDropStrength = 1.0f;
constexpr double kCutIntoDropReachBeats = 0.5;
constexpr double kCutIntoDropReach = 0.35;  // s
constexpr std::uint8_t kLoudSectionLevel = 4;

// Drops: the start moves onto the downbeat where the low end comes in.
constexpr std::size_t kMinDropDownbeats = 6;
constexpr double kDownbeatSlack = 0.1;
constexpr std::size_t kDropBarsBefore = 2;
constexpr std::size_t kDropBarsAfter = 8;
constexpr double kDropLevelQuantile = 0.75;
constexpr float kDropLevelMargin = 3.0f;  // dB below the drop's upper-quartile bar level
constexpr float kDropLowJump = 6.0f;      // dB the low band rises from the bar before
constexpr double kCutEndReach = 0.12;     // s from a cut's end to a downbeat
constexpr double kMinDropMove = 0.1;      // s
constexpr double kDropMoveMargin = 0.5;   // s kept to either neighbouring boundary
constexpr float kSilentLowLevel = -120.0f;
constexpr double kLowLevelEpsilon = 1e-12;

// Builds: a snare roll or a rising high band leading into a drop.
constexpr float kMinRollStrength = 0.15f;
constexpr double kRollLead = 0.02;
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
constexpr float kMinSplitBuildStrength = 0.75f;
constexpr double kSplitAfterBars = 0.9;
constexpr double kSplitBeforeEnd = 0.5;  // s
constexpr std::uint8_t kBreakLevelDrop = 2;

// Fills: at least two rare hits in the last beats before a section or phrase ends.
constexpr float kMinFillStrength = 0.2f;
constexpr double kRareShare = 0.3;  // of the section's bars with a hit on that sixteenth
constexpr std::size_t kMinFillBeats = 8;
constexpr std::size_t kMinFillDownbeats = 4;
constexpr double kLongFillBeats = 2.0;  // above 3 beats per bar
constexpr double kShortFillBeats = 1.0;
constexpr std::uint32_t kPhraseBarMask = 3;  // a phrase is 4 bars
constexpr double kFillEdge = 0.02;           // s
constexpr double kMinFillGap = 0.025;        // s between counted hits
constexpr double kFillLead = 0.005;
constexpr double kFillTail = 0.001;
constexpr float kFillStrengthPerHit = 0.25f;
constexpr double kSectionProbe = 0.01;  // s after a downbeat where its section is looked up

struct Context {
  std::span<const Beat> beats;
  std::vector<double> d;  // downbeat times
  const OnsetFeatures& f;
  double fps;
  double duration;
};

// 10 log10 of the mean low-band energy over the span's frames; -120 for an empty range.
float low_level(const Context& c, double a, double b) {
  const FrameRange r = frame_range(c.fps, a, b, c.f.low_energy.size());
  if (r.hi <= r.lo) return kSilentLowLevel;
  double sum = 0.0;
  for (std::size_t i = r.lo; i < r.hi; ++i) sum += c.f.low_energy[i];
  const auto v =
      static_cast<float>(10.0 * std::log10(sum / static_cast<double>(r.hi - r.lo) + kLowLevelEpsilon));
  return std::isfinite(v) ? v : kSilentLowLevel;
}

// The song's reference level, recovered from the sections' own loudness and db.
float reference_level(const Context& c, std::span<const Section> sections) {
  float r = -1e30f;
  for (const Section& s : sections) r = std::max(r, mean_db(c.f, c.fps, s.start, s.end) - s.db);
  return r;
}

void set_level(const Context& c, Section& s, float reference) {
  s.db = mean_db(c.f, c.fps, s.start, s.end) - reference;
  if (!std::isfinite(s.db)) s.db = 0.0f;
  s.level = level_of_db(s.db);
}

bool overlaps(const Event& e, double a, double b) { return e.start < b && e.end > a; }

// The loudness curve with the frames a cut search looks at: w frames for the fall, x frames of
// music before it, and the first and last music frames.
struct CutScan {
  std::span<const float> l;
  float top = 0.0f;
  std::size_t w = 0;
  std::size_t x = 0;
  std::size_t first = 0;
  std::size_t last = 0;
};

CutScan cut_scan(const Context& c) {
  CutScan scan;
  scan.l = c.f.loud_db;
  scan.top = loudest_db(scan.l);
  scan.w = static_cast<std::size_t>(dsp::round_count(kCutWindow * c.fps));
  scan.x = static_cast<std::size_t>(std::max(std::floor(kCutLookBack * c.fps), 0.0));
  scan.last = scan.l.size() - 1;
  if (const std::optional<MusicFrames> music = music_frames(scan.l)) {
    scan.first = music->first;
    scan.last = music->last;
  }
  return scan;
}

// The first frame of the window after i more than kCutStart below the level q; when none is, the
// window's end if that one is, else i.
std::size_t cut_start(const CutScan& scan, std::size_t i, float q) {
  for (std::size_t k = i; k < i + scan.w; ++k) {
    if (scan.l[k] < q - kCutStart) return k;
  }
  return scan.l[i + scan.w] < q - kCutStart ? i + scan.w : i;
}

std::vector<Event> find_cuts(const Context& c) {
  std::vector<Event> cuts;
  if (c.beats.size() < kMinCutBeats || c.f.loud_db.empty() ||
      static_cast<double>(c.f.loud_db.size()) < std::floor(kMinCutSongSeconds * c.fps))
    return cuts;
  const double mi = median_interval(c.beats);
  const double shortest = std::max(kShortestCutBeats * mi, kShortestCut);
  const double longest = kLongestCutBeats * mi + kLongestCutSlack;
  const CutScan scan = cut_scan(c);
  const std::span<const float> l = scan.l;
  const std::size_t w = scan.w;

  std::vector<float> before;
  std::size_t i = std::max<std::size_t>(scan.first, kCutGuardFrames) + scan.x;
  while (i + w < scan.last) {
    if (l[i + w] > l[i] - kCutTrigger) {
      ++i;
      continue;
    }
    before.assign(l.begin() + static_cast<std::ptrdiff_t>(i - scan.x),
                  l.begin() + static_cast<std::ptrdiff_t>(std::max(i - kCutGuardFrames, i - scan.x)));
    const float q = dsp::quantile(before, kCutLevelQuantile);
    if (q < scan.top - kCutQuietFloor || l[i + w] > q - kCutTrigger) {
      ++i;
      continue;
    }
    const std::size_t s = cut_start(scan, i, q);
    const std::size_t limit = std::min(std::max(scan.last, s + w), l.size());
    std::size_t rec = s + w;
    while (rec < limit && !(l[rec] > q - kCutRecover)) ++rec;
    if (rec >= limit) break;
    const double dur = static_cast<double>(rec - s) / c.fps;
    if (dur >= shortest && dur <= longest) {
      Event e;
      e.kind = EventKind::cut;
      e.start = snap_to_grid(c.beats, static_cast<double>(s) / c.fps - kCutLead);
      e.end = std::min(snap_to_grid(c.beats, static_cast<double>(rec) / c.fps), c.duration);
      e.s = kCutStrength;
      cuts.push_back(e);
    }
    i = rec + 1;
  }
  return cuts;
}

// The downbeat d[lo ... hi] a drop should start on: the first that a cut ends on, else the first
// where the low band jumps up and stays at the drop's level q.
std::optional<double> drop_target(const Context& c, std::span<const Event> cuts, std::size_t lo,
                                  std::size_t hi, float q) {
  const std::vector<double>& d = c.d;
  for (std::size_t xi = lo; xi <= hi; ++xi) {
    for (const Event& cut : cuts) {
      if (std::abs(d[xi] - cut.end) < kCutEndReach) return d[xi];
    }
  }
  const auto bar_low = [&](std::size_t k) { return low_level(c, d[k], d[k + 1]); };
  for (std::size_t xi = lo; xi <= hi; ++xi) {
    const float here = bar_low(xi);
    if (bar_low(xi - 1) <= here - kDropLowJump && here >= q && bar_low(xi + 1) >= q) return d[xi];
  }
  return std::nullopt;
}

// The low-band level a drop's bars reach: the upper quartile of its bars less a margin; none
// with fewer than three bars.
std::optional<float> drop_level(const Context& c, double s0, double e0) {
  const std::vector<double>& d = c.d;
  std::vector<float> levels;
  for (std::size_t b = 0; b + 1 < d.size(); ++b) {
    if (d[b] >= s0 - kDownbeatSlack && d[b + 1] <= e0 + kDownbeatSlack)
      levels.push_back(low_level(c, d[b], d[b + 1]));
  }
  if (levels.size() < 3) return std::nullopt;
  return dsp::quantile(levels, kDropLevelQuantile) - kDropLevelMargin;
}

void align_drops(const Context& c, std::vector<Section>& sections, std::span<const Event> cuts) {
  const std::vector<double>& d = c.d;
  if (d.size() < kMinDropDownbeats || sections.size() < 2) return;
  const float reference = reference_level(c, sections);
  for (std::size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].kind != SectionKind::drop) continue;
    const double s0 = sections[i].start;
    const double e0 = sections[i].end;
    const auto k =
        static_cast<std::size_t>(std::lower_bound(d.begin(), d.end(), s0 - kDownbeatSlack) - d.begin());
    const std::size_t lo = std::max<std::size_t>(k >= kDropBarsBefore ? k - kDropBarsBefore : 0, 1);
    const std::size_t hi = std::min(k + kDropBarsAfter, d.size() >= 3 ? d.size() - 3 : 0);
    if (hi <= lo) continue;
    const std::optional<float> q = drop_level(c, s0, e0);
    if (!q) continue;
    const std::optional<double> target = drop_target(c, cuts, lo, hi, *q);
    if (!target) continue;
    const double t = *target;
    if (std::abs(t - s0) < kMinDropMove) continue;
    if (!(sections[i - 1].start + kDropMoveMargin < t && t < e0 - kDropMoveMargin)) continue;

    sections[i - 1].end = t;
    sections[i].start = t;
    set_level(c, sections[i - 1], reference);
    set_level(c, sections[i], reference);
    Section& prev = sections[i - 1];
    if (prev.level < sections[i].level &&
        (prev.kind == SectionKind::verse || prev.kind == SectionKind::drop) && i >= 2) {
      prev.kind = SectionKind::build;
    }
  }
}

void rate_cuts(const Context& c, std::vector<Event>& cuts, std::span<const Section> sections) {
  const double reach = kCutIntoDropReachBeats * median_interval(c.beats) + kCutIntoDropReach;
  for (Event& cut : cuts) {
    for (const Section& s : sections) {
      if ((s.kind == SectionKind::drop || s.level >= kLoudSectionLevel) &&
          std::abs(s.start - cut.end) < reach) {
        cut.s = kCutIntoDropStrength;
        break;
      }
    }
  }
}

// Snare and clap hits per beat of a bar, and the density above which a bar counts as a roll.
class RollDensity {
 public:
  RollDensity(const Context& c, std::span<const Hit> hits, double bpb) : bpb_(bpb) {
    for (const Hit& h : hits) {
      if ((h.kind == HitKind::snare || h.kind == HitKind::clap) && h.s >= kMinRollStrength)
        rolls_.push_back(h.t);
    }
    std::sort(rolls_.begin(), rolls_.end());
    std::vector<double> filled;
    for (std::size_t k = 0; k + 1 < c.d.size(); ++k) {
      const double v = density(c.d[k], c.d[k + 1]);
      if (v > 0.0) filled.push_back(v);
    }
    threshold_ = filled.empty() ? kDefaultRollDensity : kRollOverMedian * dsp::median(filled);
  }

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
  const std::int64_t lower = std::max<std::int64_t>(j - static_cast<std::int64_t>(kMaxBuildBars - 1), 1);
  const auto head = [&](std::int64_t x) { return bar_head_high(c, bars, cuts, x); };
  if (!(j >= lower && head(j) > head(j - 1) + kMinHighRise)) return std::nullopt;
  std::int64_t r = j - 1;
  while (r >= lower && head(r) > head(r - 1) + kMinHighRise) --r;
  return Event{EventKind::build, bars.at(r) - kBuildLead, bars.s0, kRisingBuildStrength};
}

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
  const float reference = reference_level(c, sections);
  std::uint8_t max_level = 0;
  for (const Section& s : sections) max_level = std::max(max_level, s.level);
  const double bar = median_interval(c.beats) * bpb;
  for (const Event& e : builds) {
    if (!(e.s >= kMinSplitBuildStrength)) continue;
    const double b = e.start;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (!(sections[i].start + kSplitAfterBars * bar < b && b < sections[i].end - kSplitBeforeEnd)) continue;
      Section tail = sections[i];
      sections[i].end = b;
      set_level(c, sections[i], reference);
      Section& head = sections[i];
      if (i > 0 && head.level + kBreakLevelDrop <= max_level && sections[i - 1].level > head.level) {
        head.kind = SectionKind::break_;
      } else if (head.kind == SectionKind::build) {
        head.kind = SectionKind::verse;
      }
      tail.start = b;
      set_level(c, tail, reference);
      tail.kind = SectionKind::build;
      sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
      break;
    }
  }
}

// The bar numbers of the downbeats inside each section (start <= t < end).
std::map<std::size_t, std::set<std::int32_t>> bars_of_sections(std::span<const Beat> beats,
                                                               std::span<const Section> sections) {
  std::map<std::size_t, std::set<std::int32_t>> bars;
  for (const Beat& b : beats) {
    if (b.n != 1) continue;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].start <= b.t && b.t < sections[i].end) {
        bars[i].insert(b.bar);
        break;
      }
    }
  }
  return bars;
}

// Times of the strong kick, snare and clap hits on a sixteenth of the bar that fewer than
// kRareShare of their section's bars have for that kind, ascending.
std::vector<double> rare_hit_times(const Context& c, std::span<const Hit> hits,
                                   std::span<const Section> sections) {
  struct Candidate {
    double t = 0.0;
    HitKind kind = HitKind::kick;
    std::int64_t slot = -1;
    std::int32_t bar = 0;
    std::size_t section = 0;
  };
  std::vector<Candidate> cands;
  for (const Hit& h : hits) {
    if (!(h.kind == HitKind::kick || h.kind == HitKind::snare || h.kind == HitKind::clap) ||
        !(h.s >= kMinFillStrength))
      continue;
    Candidate cand;
    cand.t = h.t;
    cand.kind = h.kind;
    cand.section = section_index(sections, h.t);
    if (const std::optional<BarSixteenth> at = bar_sixteenth(h.b, c.beats)) {
      cand.slot = at->slot;
      cand.bar = c.beats[at->beat].bar;
    }
    cands.push_back(cand);
  }

  const std::map<std::size_t, std::set<std::int32_t>> section_bars = bars_of_sections(c.beats, sections);
  std::map<std::tuple<std::size_t, HitKind, std::int64_t>, std::set<std::int32_t>> slot_bars;
  for (const Candidate& cand : cands) {
    if (cand.slot >= 0) slot_bars[{cand.section, cand.kind, cand.slot}].insert(cand.bar);
  }
  std::vector<double> rare;
  for (const Candidate& cand : cands) {
    if (cand.slot < 0) continue;
    const auto it = section_bars.find(cand.section);
    const std::size_t bars = std::max<std::size_t>(it == section_bars.end() ? 0 : it->second.size(), 1);
    const double share = static_cast<double>(slot_bars[{cand.section, cand.kind, cand.slot}].size()) /
                         static_cast<double>(bars);
    if (share < kRareShare) rare.push_back(cand.t);
  }
  std::sort(rare.begin(), rare.end());
  return rare;
}

std::vector<Event> find_fills(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                              std::span<const Event> builds, std::span<const Event> cuts, std::uint8_t bpb) {
  std::vector<Event> fills;
  const std::vector<double>& d = c.d;
  if (c.beats.size() < kMinFillBeats || d.size() < kMinFillDownbeats) return fills;
  const std::vector<double> rare = rare_hit_times(c, hits, sections);

  const double length = bpb > 3 ? kLongFillBeats : kShortFillBeats;
  std::vector<std::int32_t> down_bar;
  for (const Beat& b : c.beats) {
    if (b.n == 1) down_bar.push_back(b.bar);
  }
  for (std::size_t k = 0; k + 1 < d.size(); ++k) {
    const bool section_ends =
        section_index(sections, d[k + 1] + kSectionProbe) != section_index(sections, d[k] + kSectionProbe);
    const bool phrase_ends = (static_cast<std::uint32_t>(down_bar[k]) & kPhraseBarMask) == kPhraseBarMask;
    if (!section_ends && !phrase_ends) continue;
    const double ws = d[k + 1] - length * (d[k + 1] - d[k]) / static_cast<double>(bpb) - kFillEdge;
    const double we = d[k + 1];
    bool blocked = false;
    for (const Event& e : builds) blocked = blocked || overlaps(e, ws, we);
    for (const Event& e : cuts) blocked = blocked || overlaps(e, ws, we);
    if (blocked) continue;
    std::vector<double> kept;
    for (auto it = std::lower_bound(rare.begin(), rare.end(), ws); it != rare.end() && *it < we - kFillEdge;
         ++it) {
      if (kept.empty() || *it >= kept.back() + kMinFillGap) kept.push_back(*it);
    }
    if (kept.size() >= 2) {
      fills.push_back({EventKind::fill, kept.front() - kFillLead, we - kFillTail,
                       std::min(kFillStrengthPerHit * static_cast<float>(kept.size()), 1.0f)});
    }
  }
  return fills;
}

}  // namespace

std::vector<Event> musical_events(std::span<const Beat> beats, std::span<const Hit> hits,
                                  std::vector<Section>& sections, const OnsetFeatures& f, double fps,
                                  double duration, std::uint8_t bpb_in) {
  const std::uint8_t bpb = std::clamp<std::uint8_t>(bpb_in, 2, 12);
  const Context c{beats, downbeat_times(beats), f, fps, duration};

  std::vector<Event> cuts = find_cuts(c);
  align_drops(c, sections, cuts);
  rate_cuts(c, cuts, sections);
  std::vector<Event> builds = find_builds(c, hits, sections, cuts, bpb);
  split_build_sections(c, sections, builds, bpb);
  std::vector<Event> fills = find_fills(c, hits, sections, builds, cuts, bpb);

  std::vector<Event> out;
  out.reserve(builds.size() + cuts.size() + fills.size());
  out.insert(out.end(), builds.begin(), builds.end());
  out.insert(out.end(), cuts.begin(), cuts.end());
  out.insert(out.end(), fills.begin(), fills.end());
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  return out;
}

}  // namespace tamrix::analysis
