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

constexpr float kCutTrigger = 12.0f;     // dB fall within 0.12 s
constexpr float kCutQuietFloor = 30.0f;  // dB below the loudest frame the music before must reach
constexpr float kCutStart = 6.0f;
constexpr float kCutRecover = 8.0f;
constexpr float kCutStrength = 0.7f;
constexpr double kDownbeatSlack = 0.1;
constexpr double kRollLead = 0.02;
constexpr double kRollMinDensity = 0.749999999;
constexpr std::size_t kMaxBuildBars = 16;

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
  if (r.hi <= r.lo) return -120.0f;
  double sum = 0.0;
  for (std::size_t i = r.lo; i < r.hi; ++i) sum += c.f.low_energy[i];
  const auto v = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(r.hi - r.lo) + 1e-12));
  return std::isfinite(v) ? v : -120.0f;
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

std::vector<Event> find_cuts(const Context& c) {
  std::vector<Event> cuts;
  const std::span<const float> l = c.f.loud_db;
  if (c.beats.size() < 8 || l.empty() || static_cast<double>(l.size()) < std::floor(6.0 * c.fps)) return cuts;
  const double mi = median_interval(c.beats);
  const double shortest = std::max(0.7 * mi, 0.2);
  const double longest = 8.0 * mi + 0.3;

  const float top = loudest_db(l);
  const auto w = static_cast<std::size_t>(dsp::round_count(0.12 * c.fps));
  const auto x = static_cast<std::size_t>(std::max(std::floor(2.0 * c.fps), 0.0));
  const std::size_t n = l.size();
  std::size_t first = 0;
  std::size_t last = n - 1;
  if (const std::optional<MusicFrames> music = music_frames(l)) {
    first = music->first;
    last = music->last;
  }

  std::vector<float> before;
  std::size_t i = std::max<std::size_t>(first, 2) + x;
  while (i + w < last) {
    if (l[i + w] > l[i] - kCutTrigger) {
      ++i;
      continue;
    }
    before.assign(l.begin() + static_cast<std::ptrdiff_t>(i - x),
                  l.begin() + static_cast<std::ptrdiff_t>(std::max(i - 2, i - x)));
    const float q = dsp::quantile(before, 0.2);
    if (q < top - kCutQuietFloor || l[i + w] > q - kCutTrigger) {
      ++i;
      continue;
    }
    std::size_t s = i;
    bool found = false;
    for (std::size_t k = i; k < i + w; ++k) {
      if (l[k] < q - kCutStart) {
        s = k;
        found = true;
        break;
      }
    }
    if (!found) s = l[i + w] < q - kCutStart ? i + w : i;

    const std::size_t limit = std::min(std::max(last, s + w), n);
    std::size_t rec = s + w;
    while (rec < limit && !(l[rec] > q - kCutRecover)) ++rec;
    if (rec >= limit) break;
    const std::size_t k = rec - s;
    const double dur = static_cast<double>(k) / c.fps;
    if (dur >= shortest && dur <= longest) {
      Event e;
      e.kind = EventKind::cut;
      e.start = snap_to_grid(c.beats, static_cast<double>(s) / c.fps - 0.01);
      e.end = std::min(snap_to_grid(c.beats, static_cast<double>(rec) / c.fps), c.duration);
      e.s = kCutStrength;
      cuts.push_back(e);
    }
    i = rec + 1;
  }
  return cuts;
}

void align_drops(const Context& c, std::vector<Section>& sections, std::span<const Event> cuts) {
  const std::vector<double>& d = c.d;
  if (d.size() < 6 || sections.size() < 2) return;
  const float reference = reference_level(c, sections);
  const auto bar_low = [&](std::size_t k) { return low_level(c, d[k], d[k + 1]); };
  for (std::size_t i = 1; i < sections.size(); ++i) {
    if (sections[i].kind != SectionKind::drop) continue;
    const double s0 = sections[i].start;
    const double e0 = sections[i].end;
    const auto k =
        static_cast<std::size_t>(std::lower_bound(d.begin(), d.end(), s0 - kDownbeatSlack) - d.begin());
    const std::size_t lo = std::max<std::size_t>(k >= 2 ? k - 2 : 0, 1);
    const std::size_t hi = std::min(k + 8, d.size() >= 3 ? d.size() - 3 : 0);
    if (hi <= lo) continue;

    std::vector<float> levels;
    for (std::size_t b = 0; b + 1 < d.size(); ++b) {
      if (d[b] >= s0 - kDownbeatSlack && d[b + 1] <= e0 + kDownbeatSlack) levels.push_back(bar_low(b));
    }
    if (levels.size() < 3) continue;
    const float q = dsp::quantile(levels, 0.75) - 3.0f;

    std::optional<double> target;
    for (std::size_t xi = lo; xi <= hi && !target; ++xi) {
      for (const Event& cut : cuts) {
        if (std::abs(d[xi] - cut.end) < 0.12) {
          target = d[xi];
          break;
        }
      }
    }
    for (std::size_t xi = lo; xi <= hi && !target; ++xi) {
      const float here = bar_low(xi);
      if (bar_low(xi - 1) <= here - 6.0f && here >= q && bar_low(xi + 1) >= q) target = d[xi];
    }
    if (!target) continue;
    const double t = *target;
    if (std::abs(t - s0) < 0.1) continue;
    if (!(sections[i - 1].start + 0.5 < t && t < e0 - 0.5)) continue;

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
  const double reach = 0.5 * median_interval(c.beats) + 0.35;
  for (Event& cut : cuts) {
    for (const Section& s : sections) {
      if ((s.kind == SectionKind::drop || s.level >= 4) && std::abs(s.start - cut.end) < reach) {
        cut.s = 1.0f;
        break;
      }
    }
  }
}

std::vector<Event> find_builds(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                               std::span<const Event> cuts, double bpb) {
  std::vector<Event> builds;
  const std::vector<double>& d = c.d;
  if (d.size() <= 3) return builds;

  std::vector<double> rolls;
  for (const Hit& h : hits) {
    if ((h.kind == HitKind::snare || h.kind == HitKind::clap) && h.s >= 0.15f) rolls.push_back(h.t);
  }
  std::sort(rolls.begin(), rolls.end());
  const auto density = [&](double a, double e) {
    const auto from = std::lower_bound(rolls.begin(), rolls.end(), a - kRollLead);
    const auto to = std::lower_bound(rolls.begin(), rolls.end(), e - kRollLead);
    return to > from ? static_cast<double>(to - from) / bpb : 0.0;
  };
  std::vector<double> filled;
  for (std::size_t k = 0; k + 1 < d.size(); ++k) {
    const double v = density(d[k], d[k + 1]);
    if (v > 0.0) filled.push_back(v);
  }
  const double roll_threshold = filled.empty() ? 0.75 : 1.5 * dsp::median(filled);
  const auto is_roll = [&](double a, double e) {
    const double v = density(a, e);
    return v >= kRollMinDensity && v >= roll_threshold;
  };

  std::vector<float> head_cache;
  const std::span<const float> high = c.f.high_log;
  for (std::size_t si = 0; si < sections.size(); ++si) {
    const Section& sec = sections[si];
    if (sec.kind != SectionKind::drop) continue;
    const double s0 = sec.start;
    const auto k =
        static_cast<std::int64_t>(std::upper_bound(d.begin(), d.end(), s0 + kDownbeatSlack) - d.begin());
    if (k < 2) continue;
    const std::int64_t j0 =
        std::abs(d[static_cast<std::size_t>(k - 1)] - s0) > kDownbeatSlack ? k - 1 : k - 2;
    const auto bar_end = [&](std::int64_t x) { return x + 1 < k ? d[static_cast<std::size_t>(x + 1)] : s0; };
    const auto at = [&](std::int64_t x) { return d[static_cast<std::size_t>(x)]; };
    const auto is_roll_bar = [&](std::int64_t x) { return is_roll(at(x), bar_end(x)); };

    // A snare roll leading into the drop.
    std::int64_t j = j0;
    if (!is_roll_bar(j)) {
      for (const Event& cut : cuts) {
        if (cut.start < bar_end(j) && cut.end > at(j)) {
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
    if (earliest >= 0) {
      builds.push_back({EventKind::build, at(earliest) - 0.005, s0, 1.0f});
      continue;
    }

    // A high band rising bar by bar into the drop.
    j = j0;
    if (j >= 1) {
      const double quarter = at(j) + 0.25 * (bar_end(j) - at(j));
      for (const Event& cut : cuts) {
        if (cut.start <= quarter && cut.end > at(j)) {
          j -= 1;
          break;
        }
      }
    }
    const std::int64_t lower = std::max<std::int64_t>(j - 15, 1);
    const auto head = [&](std::int64_t x) -> float {
      if (high.empty()) return 0.0f;
      const double a = at(x);
      double h = bar_end(x);
      const double first_quarter = a + 0.25 * (h - a);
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
    };
    if (j >= lower && head(j) > head(j - 1) + 0.01f) {
      std::int64_t r = j - 1;
      while (r >= lower && head(r) > head(r - 1) + 0.01f) --r;
      builds.push_back({EventKind::build, at(r) - 0.005, s0, 0.8f});
      continue;
    }

    if (si >= 1 && sections[si - 1].kind == SectionKind::build) {
      builds.push_back({EventKind::build, sections[si - 1].start, s0, 0.6f});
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
    if (!(e.s >= 0.75f)) continue;
    const double b = e.start;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (!(sections[i].start + 0.9 * bar < b && b < sections[i].end - 0.5)) continue;
      Section tail = sections[i];
      sections[i].end = b;
      set_level(c, sections[i], reference);
      Section& head = sections[i];
      if (i > 0 && head.level + 2 <= max_level && sections[i - 1].level > head.level) {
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

std::vector<Event> find_fills(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                              std::span<const Event> builds, std::span<const Event> cuts, std::uint8_t bpb) {
  std::vector<Event> fills;
  const std::vector<double>& d = c.d;
  if (c.beats.size() < 8 || d.size() < 4) return fills;

  struct Candidate {
    double t = 0.0;
    HitKind kind = HitKind::kick;
    std::int64_t slot = -1;
    std::int32_t bar = 0;
    std::size_t section = 0;
  };
  std::vector<Candidate> cands;
  for (const Hit& h : hits) {
    if (!(h.kind == HitKind::kick || h.kind == HitKind::snare || h.kind == HitKind::clap) || !(h.s >= 0.2f))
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

  std::map<std::size_t, std::set<std::int32_t>> section_bars;
  for (const Beat& b : c.beats) {
    if (b.n != 1) continue;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].start <= b.t && b.t < sections[i].end) {
        section_bars[i].insert(b.bar);
        break;
      }
    }
  }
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
    if (share < 0.3) rare.push_back(cand.t);
  }
  std::sort(rare.begin(), rare.end());

  const double length = bpb > 3 ? 2.0 : 1.0;
  std::vector<std::int32_t> down_bar;
  for (const Beat& b : c.beats) {
    if (b.n == 1) down_bar.push_back(b.bar);
  }
  for (std::size_t k = 0; k + 1 < d.size(); ++k) {
    const bool section_ends =
        section_index(sections, d[k + 1] + 0.01) != section_index(sections, d[k] + 0.01);
    const bool phrase_ends = (static_cast<std::uint32_t>(down_bar[k]) & 3u) == 3u;
    if (!section_ends && !phrase_ends) continue;
    const double ws = d[k + 1] - length * (d[k + 1] - d[k]) / static_cast<double>(bpb) - 0.02;
    const double we = d[k + 1];
    bool blocked = false;
    for (const Event& e : builds) blocked = blocked || overlaps(e, ws, we);
    for (const Event& e : cuts) blocked = blocked || overlaps(e, ws, we);
    if (blocked) continue;
    std::vector<double> kept;
    for (auto it = std::lower_bound(rare.begin(), rare.end(), ws); it != rare.end() && *it < we - 0.02;
         ++it) {
      if (kept.empty() || *it >= kept.back() + 0.025) kept.push_back(*it);
    }
    if (kept.size() >= 2) {
      fills.push_back({EventKind::fill, kept.front() - 0.005, we - 0.001,
                       std::min(0.25f * static_cast<float>(kept.size()), 1.0f)});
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
