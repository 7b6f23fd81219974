#include "analysis/structure/events_cuts.hpp"

#include "dsp/round.hpp"
#include "dsp/stats.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/structure/sections.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::analysis::events {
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

}  // namespace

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

}  // namespace tamrix::analysis::events
