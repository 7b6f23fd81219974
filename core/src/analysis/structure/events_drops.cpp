#include "analysis/structure/events_drops.hpp"

#include "dsp/stats.hpp"
#include "analysis/structure/sections.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tamrix::analysis::events {
namespace {

constexpr std::size_t kMinDropDownbeats = 6;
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

}  // namespace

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

}  // namespace tamrix::analysis::events
