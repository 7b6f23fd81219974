// The candidates of every rule source.
#include <algorithm>
#include <array>
#include <optional>

#include "rules/beats.hpp"
#include "rules/pattern.hpp"
#include "rules/presses.hpp"
#include "rules/stages.hpp"

namespace tamrix::rules {

namespace {

// Hits with at least this strength count for the hit source.
constexpr float hit_source_floor = 0.12f;
// The beat source never asks more than this of a beat, so `min` 1.0 still finds beats.
constexpr float beat_min_cap = 0.99f;
// Weakest strength a beat press gets.
constexpr float beat_press_floor = 0.5f;
// Off-beats: the half-beat's tolerance, as a share of the beat and at most in seconds.
constexpr double offbeat_share = 0.125;
constexpr double offbeat_max_tolerance = 0.035;
// Build-ups: their snare or clap hits, hits closer than this to the previous one left out; with
// fewer than enough hits, the beats inside the build-up (shifted slightly earlier) are used.
constexpr float build_hit_floor = 0.1f;
constexpr double event_hit_spacing = 0.03;
constexpr std::size_t build_hits_needed = 4;
constexpr double build_beat_lead = 0.02;
// Build-up strength ramps from this to 1 across the event.
constexpr double build_ramp_start = 0.3;
constexpr double min_event_length = 1e-6;
// Fills: their drum hits from this strength.
constexpr float fill_hit_floor = 0.2f;
// Section starts move to the strongest onset closer than this.
constexpr double onset_reach = 0.04;

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }
Press at(double t, float s) { return Press{t, s, 0, false}; }

bool is_kind(const Hit& h, std::span<const HitKind> kinds) {
  return std::ranges::find(kinds, h.kind) != kinds.end();
}

// One keep flag per item: the pattern step's when the rule asks for it, else all kept.
std::vector<bool> pattern_keep(const Analysis& analysis, const PadRule& rule,
                               std::span<const PatternItem> items) {
  if (!rule.pattern) return std::vector<bool>(items.size(), true);
  return pattern_by_section(analysis, items, rule.snap);
}

std::vector<Press> offbeat_candidates(const Analysis& analysis, const PadRule& rule,
                                      std::span<const double> bt, float top) {
  const std::size_t n = bt.size();
  if (n < 2) return {};
  static constexpr std::array kinds{HitKind::snare, HitKind::hat, HitKind::onset, HitKind::clap,
                                    HitKind::bass};
  std::vector<const Hit*> pool;
  for (const Hit& h : analysis.hits) {
    if (is_kind(h, kinds)) pool.push_back(&h);
  }
  std::vector<PatternItem> items;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double mid = (bt[i] + bt[i + 1]) / 2.0;
    const double tol = std::min((bt[i + 1] - bt[i]) * offbeat_share, offbeat_max_tolerance);
    const Hit* best = nullptr;
    std::size_t k = first_index_where(pool.size(), [&](std::size_t j) { return pool[j]->t >= mid - tol; });
    for (; k < pool.size() && pool[k]->t <= mid + tol; ++k) {
      if (pool[k]->t >= mid - tol && (best == nullptr || pool[k]->s >= best->s)) best = pool[k];
    }
    if (best != nullptr && in_window(rule, top, best->s)) {
      items.push_back({best->t, static_cast<double>(i) + 0.5, best->s});
    }
  }
  const std::vector<bool> keep = pattern_keep(analysis, rule, items);
  std::vector<Press> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (keep[i]) out.push_back(at(items[i].t, items[i].s));
  }
  return out;
}

// The items of a list whose time lies in [from, to), in list order. A list in time order (as the
// analysis makes them) is entered by halving and left at the first later time; any other list is
// walked whole.
template <class T, class Visit>
void visit_between(std::span<const T> list, bool ordered, double from, double to, Visit visit) {
  std::size_t i =
      ordered ? first_index_where(list.size(), [&](std::size_t k) { return list[k].t >= from; }) : 0;
  for (; i < list.size(); ++i) {
    const T& item = list[i];
    if (ordered && item.t >= to) break;
    if (from <= item.t && item.t < to) visit(item);
  }
}

template <class T>
bool in_time_order(const std::vector<T>& list) {
  return std::ranges::is_sorted(list, {}, &T::t);
}

// Hits of the kinds from `floor` up inside [start, end), in hit order, each at least the event
// spacing after the one taken before it.
std::vector<const Hit*> event_hits(const Analysis& analysis, bool ordered, std::span<const HitKind> kinds,
                                   float floor, double start, double end) {
  std::vector<const Hit*> out;
  visit_between(std::span(analysis.hits), ordered, start, end, [&](const Hit& h) {
    if (!is_kind(h, kinds) || !(h.s >= floor)) return;
    if (!out.empty() && h.t - out.back()->t < event_hit_spacing) return;
    out.push_back(&h);
  });
  return out;
}

std::vector<Press> build_candidates(const Analysis& analysis, const PadRule& rule, float top) {
  static constexpr std::array kinds{HitKind::snare, HitKind::clap};
  const bool hits_ordered = in_time_order(analysis.hits);
  const bool beats_ordered = in_time_order(analysis.beats);
  std::vector<Press> out;
  for (const Event& ev : analysis.events) {
    if (ev.kind != EventKind::build) continue;
    const double start = ev.start;
    const double end = ev.end;
    std::vector<double> times;
    const auto hits = event_hits(analysis, hits_ordered, kinds, build_hit_floor, start, end);
    if (hits.size() >= build_hits_needed) {
      for (const Hit* h : hits) times.push_back(h->t);
    } else {
      visit_between(std::span(analysis.beats), beats_ordered, start - build_beat_lead, end - build_beat_lead,
                    [&](const Beat& b) { times.push_back(b.t); });
      if (times.empty()) {
        out.push_back(at(std::max(start, 0.0), static_cast<float>(build_ramp_start)));
        continue;
      }
    }
    for (const double x : times) {
      const double ramp =
          build_ramp_start + (1.0 - build_ramp_start) * (x - start) / std::max(end - start, min_event_length);
      out.push_back(at(x, static_cast<float>(std::clamp(ramp, 0.0, 1.0))));
    }
  }
  std::erase_if(out, [&](const Press& p) { return !in_window(rule, top, p.s); });
  return out;
}

std::vector<Press> fill_candidates(const Analysis& analysis, const PadRule& rule, float top) {
  static constexpr std::array kinds{HitKind::kick, HitKind::snare, HitKind::onset, HitKind::clap};
  const bool ordered = in_time_order(analysis.hits);
  std::vector<Press> out;
  for (const Event& ev : analysis.events) {
    if (ev.kind != EventKind::fill) continue;
    // The window is tested after the spacing: a hit outside it still spaces the others.
    for (const Hit* h : event_hits(analysis, ordered, kinds, fill_hit_floor, ev.start, ev.end)) {
      if (in_window(rule, top, h->s)) out.push_back(at(h->t, unit(h->s)));
    }
  }
  return out;
}

// Section starts, moved onto the strongest nearby onset.
void align_to_onsets(const Analysis& analysis, std::vector<Press>& candidates) {
  std::vector<const Hit*> onsets;
  for (const Hit& h : analysis.hits) {
    if (h.kind == HitKind::onset) onsets.push_back(&h);
  }
  for (Press& c : candidates) {
    const Hit* best = nullptr;
    std::size_t k =
        first_index_where(onsets.size(), [&](std::size_t j) { return onsets[j]->t > c.t - onset_reach; });
    for (; k < onsets.size() && onsets[k]->t < c.t + onset_reach; ++k) {
      if (std::abs(onsets[k]->t - c.t) < onset_reach && (best == nullptr || onsets[k]->s >= best->s))
        best = onsets[k];
    }
    if (best != nullptr) c.t = best->t;
  }
}

std::vector<Press> section_starts(const Analysis& analysis, std::optional<SectionKind> kind,
                                  bool skip_first) {
  std::vector<Press> out;
  for (std::size_t i = skip_first ? 1 : 0; i < analysis.sections.size(); ++i) {
    const Section& s = analysis.sections[i];
    if (!kind || s.kind == *kind) out.push_back(at(s.start, 1.0f));
  }
  align_to_onsets(analysis, out);
  return out;
}

std::vector<Press> hits_of(const Analysis& analysis, const PadRule& rule, float top,
                           std::initializer_list<HitKind> kinds, HitValue value = HitValue::strength) {
  return hits_to_presses(analysis, rule, top, std::span(kinds.begin(), kinds.size()), value);
}

}  // namespace

std::vector<Press> hits_to_presses(const Analysis& analysis, const PadRule& rule, float top,
                                   std::span<const HitKind> kinds, HitValue value) {
  const auto value_of = [value](const Hit& h) { return value == HitValue::accent ? h.a : h.s; };
  std::vector<const Hit*> chosen;
  for (const Hit& h : analysis.hits) {
    if (is_kind(h, kinds) && in_window(rule, top, value_of(h))) chosen.push_back(&h);
  }
  std::vector<bool> keep;
  if (rule.pattern) {
    std::vector<PatternItem> items;
    items.reserve(chosen.size());
    for (const Hit* h : chosen) items.push_back({h->t, h->b, h->s});
    keep = pattern_by_section(analysis, items, rule.snap);
  }
  std::vector<Press> out;
  out.reserve(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (keep.empty() || keep[i]) out.push_back(at(chosen[i]->t, unit(value_of(*chosen[i]))));
  }
  return out;
}

bool needs_loudness(RuleSource source) {
  switch (source) {
    case RuleSource::beat:
    case RuleSource::bar:
    case RuleSource::phrase:
    case RuleSource::section:
    case RuleSource::drop:
    case RuleSource::break_:
      return true;
    default:
      return false;
  }
}

std::vector<Press> source_candidates(const Analysis& analysis, const PadRule& rule,
                                     std::span<const double> bt, float top) {
  std::vector<Press> out;
  switch (rule.source) {
    case RuleSource::accent:
      return hits_of(analysis, rule, top, {HitKind::onset}, HitValue::accent);
    case RuleSource::hit:
      for (const Hit& h : analysis.hits) {
        if (h.kind == HitKind::onset && h.s >= hit_source_floor && in_window(rule, top, h.p))
          out.push_back(at(h.t, h.p));
      }
      return out;
    case RuleSource::kick:
      return hits_of(analysis, rule, top, {HitKind::kick});
    case RuleSource::snare:
      return hits_of(analysis, rule, top, {HitKind::snare, HitKind::clap});
    case RuleSource::hat:
      return hits_of(analysis, rule, top, {HitKind::hat});
    case RuleSource::snareonly:
      return hits_of(analysis, rule, top, {HitKind::snare});
    case RuleSource::clap:
      return hits_of(analysis, rule, top, {HitKind::clap});
    case RuleSource::bass:
      return hits_of(analysis, rule, top, {HitKind::bass});
    case RuleSource::vocal:
      return hits_of(analysis, rule, top, {HitKind::vocal});
    case RuleSource::beat: {
      const float low = std::min(rule.min, beat_min_cap);
      for (const Beat& b : analysis.beats) {
        if (low <= b.s && b.s <= top) out.push_back(at(b.t, std::max(b.s, beat_press_floor)));
      }
      return out;
    }
    case RuleSource::bar:
      for (const Beat& b : analysis.beats) {
        if (b.n == 1) out.push_back(at(b.t, 1.0f));
      }
      return out;
    case RuleSource::phrase: {
      const auto bars = static_cast<std::int64_t>(std::max<std::uint32_t>(rule.bars, 1));
      for (const Beat& b : analysis.beats) {
        const std::int64_t r = ((static_cast<std::int64_t>(b.bar) % bars) + bars) % bars;
        if (b.n == 1 && r == 0) out.push_back(at(b.t, 1.0f));
      }
      return out;
    }
    case RuleSource::section:
      return section_starts(analysis, std::nullopt, true);
    case RuleSource::drop:
      return section_starts(analysis, SectionKind::drop, false);
    case RuleSource::break_:
      return section_starts(analysis, SectionKind::break_, false);
    case RuleSource::manual:
      return out;
    case RuleSource::offbeat:
      return offbeat_candidates(analysis, rule, bt, top);
    case RuleSource::build:
      return build_candidates(analysis, rule, top);
    case RuleSource::cut:
      for (const Event& ev : analysis.events) {
        if (ev.kind == EventKind::cut && in_window(rule, top, ev.s)) out.push_back(at(ev.start, ev.s));
      }
      return out;
    case RuleSource::fill:
      return fill_candidates(analysis, rule, top);
  }
  return out;
}

}  // namespace tamrix::rules
