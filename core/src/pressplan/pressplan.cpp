/*
 * Works out the values of a press plan from its arguments alone and keeps no state between calls.
 * Spread counters are only read here, so turn taking and repeat avoidance depend on the caller
 * updating them between presses. Ordering is the one step that chains functions: order_rows sorts
 * with sorts_before, then compares neighbours with same_press, so duplicates are found only after
 * the sort has brought them together.
 */
#include "pressplan/pressplan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tamrix::pressplan {

std::uint32_t choose_swap(std::span<const SwapSpan> swaps, double t) {
  std::uint32_t best = 0;
  double best_span = 0.0;
  for (std::size_t i = 0; i < swaps.size(); ++i) {
    const SwapSpan& s = swaps[i];
    if (!s.has_targets) continue;
    double span = 0.0;
    if (!s.at.empty()) {
      if (!std::any_of(s.at.begin(), s.at.end(), [&](double a) { return std::abs(a - t) <= swap_at_window; }))
        continue;
    } else {
      if (!(s.from <= t && t < s.to)) continue;
      span = s.to - s.from;
    }
    // Zero means nothing chosen yet, so the first match is taken whatever its span; the <= lets a
    // later swap win a tie.
    if (best == 0 || span <= best_span) {
      best = static_cast<std::uint32_t>(i + 1);
      best_span = span;
    }
  }
  return best;
}

std::uint32_t hold_ms(std::uint32_t flash_ms, float hold_beats, std::span<const double> beats, double t) {
  double hold = flash_ms;
  if (beats.size() >= 2 && hold_beats > 0.0f) {
    // p counts the beats at or before t. Times before the first beat use the first gap, times from
    // the last beat on use the last. With beats 0, 0.5, 1.0 and t = 0.6, p is 2 and the gap 0.5 s,
    // so half a beat holds 250 ms.
    const auto p = static_cast<std::size_t>(std::upper_bound(beats.begin(), beats.end(), t) - beats.begin());
    const std::size_t i = p == 0 ? 1 : std::min(p, beats.size() - 1);
    const double gap = std::clamp(beats[i] - beats[i - 1], 0.15, 3.0);
    const double ms = std::round(gap * static_cast<double>(hold_beats) * 1000.0);
    // Written negated so that NaN also lands here. Both bounds are checked before the cast below,
    // which is undefined for values outside the integer's range.
    if (!(ms > 0.0))
      hold = 0.0;
    else if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
      hold = std::numeric_limits<std::uint32_t>::max();
    else
      hold = ms;
  }
  return std::clamp(static_cast<std::uint32_t>(hold), min_hold_ms, max_hold_ms);
}

std::uint32_t spread_index(Spread spread, std::uint32_t slot, std::uint32_t count, const SpreadCounters& c) {
  switch (spread) {
    case Spread::turn:
      return static_cast<std::uint32_t>(c.turns % count);
    case Spread::strength:
      return std::min<std::uint32_t>(
          count - 1,
          static_cast<std::uint32_t>((std::uint64_t{count} * std::min<std::uint32_t>(slot, 999)) / 1000));
    case Spread::beat:
    case Spread::bars:
      return slot % count;
    case Spread::random: {
      std::uint32_t ix = slot % count;
      // A repeat moves on by 1 to count - 1 places, so it cannot land on the last target again.
      // With count 4, last 1 and slot 131073, ix is 1, the high bits give 2, and (1 + 2 + 1) % 4
      // picks 0.
      if (c.last && count > 1 && *c.last == ix) ix = (*c.last + ((slot >> 16) % (count - 1)) + 1) % count;
      return ix;
    }
  }
  return 0;
}

double plan_scale(bool preview, double fps) {
  if (preview) return 1000.0;
  if (fps > 0.0) return std::max(std::round(fps), 1.0);
  return 30.0;
}

std::string tempo_label(double bpm) {
  if (std::isnan(bpm)) return "Tempo NaN";
  if (std::isinf(bpm)) return bpm > 0 ? "Tempo inf" : "Tempo -inf";
  // Room for the largest finite double, which prints over 300 digits before the point.
  char buf[400];
  std::snprintf(buf, sizeof buf, "Tempo %.2f", bpm);
  return buf;
}

double tempo_fraction(double bpm, std::pair<double, double> range) {
  return std::clamp((bpm - range.first) / (range.second - range.first), 0.0, 1.0);
}

std::shared_ptr<const Analysis> shifted_analysis(const std::shared_ptr<const Analysis>& analysis,
                                                 std::int32_t shift) {
  if (!analysis || shift == 0) return analysis;
  auto shifted = std::make_shared<Analysis>(*analysis);
  const std::int64_t b = std::max<std::int64_t>(analysis->beatsPerBar, 1);
  for (std::size_t i = 0; i < shifted->beats.size(); ++i) {
    const std::int64_t k = static_cast<std::int64_t>(i) - shift;
    std::int64_t bar = k / b;
    std::int64_t rem = k % b;
    // Division truncates toward zero, so negative k needs flooring: with shift 1 and 4 beats per
    // bar, beat 0 has k = -1 and becomes bar -1, n 4.
    if (rem < 0) {
      rem += b;
      bar -= 1;
    }
    shifted->beats[i].bar = static_cast<std::int32_t>(std::clamp<std::int64_t>(bar, INT32_MIN, INT32_MAX));
    shifted->beats[i].n = static_cast<std::uint8_t>(rem + 1);
  }
  return shifted;
}

bool sorts_before(double at_a, const JobFace& a, double at_b, const JobFace& b) {
  const bool an = std::isnan(at_a);
  const bool bn = std::isnan(at_b);
  if (an != bn) return bn;
  if (!an && at_a != at_b) return at_a < at_b;
  if (const int c = a.key.compare(b.key); c != 0) return c < 0;
  return a.label.compare(b.label) < 0;
}

bool same_press(const Row& a, const JobFace& x, const Row& b, const JobFace& y) {
  // The negated test also rejects NaN differences, so rows without a real time are never merged.
  if (!(std::abs(a.at - b.at) < duplicate_window) || a.kind != b.kind) return false;
  if (a.job == b.job) return true;
  if (x.key != y.key || x.label != y.label || x.down.size() != y.down.size()) return false;
  for (std::size_t i = 0; i < x.down.size(); ++i) {
    if (x.down[i].address != y.down[i].address || x.down[i].host != y.down[i].host ||
        x.down[i].port != y.down[i].port)
      return false;
  }
  return true;
}

void order_rows(std::vector<Row>& rows, std::span<const JobFace> jobs) {
  const auto before = [&](const Row& x, const Row& y) {
    if (x.job == y.job) {  // one job: only the times can differ
      const bool xn = std::isnan(x.at);
      const bool yn = std::isnan(y.at);
      if (xn != yn) return yn;
      return !xn && x.at < y.at;
    }
    return sorts_before(x.at, jobs[x.job], y.at, jobs[y.job]);
  };
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    // std::sort is not stable; seq settles ties so the result is repeatable.
    if (before(a, b)) return true;
    if (before(b, a)) return false;
    return a.seq < b.seq;
  });
  // Compacts in place against the last kept row, not the last seen. For one job at 0, 0.6e-6 and
  // 1.2e-6, the second is dropped and the third stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && same_press(rows[kept - 1], jobs[rows[kept - 1].job], rows[i], jobs[rows[i].job]))
      continue;
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
}

}  // namespace tamrix::pressplan
