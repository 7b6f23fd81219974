#pragma once
// Onset curves made of narrow bumps at known times, for tests that start after the front end.
#include <cmath>
#include <cstddef>
#include <vector>

#include "records/analysis.hpp"

namespace tamrix::rhythm_test {

inline constexpr double kFps = 44100.0 / 221.0;

// Adds a Gaussian bump of the given height centred on time t (seconds); sigma 1 frame.
inline void add_bump(std::vector<float>& curve, double t, float height, double fps = kFps) {
  const double c = t * fps;
  const auto lo = static_cast<std::ptrdiff_t>(std::floor(c)) - 5;
  for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(lo, 0);
       i < lo + 11 && i < static_cast<std::ptrdiff_t>(curve.size()); ++i) {
    const double d = static_cast<double>(i) - c;
    curve[static_cast<std::size_t>(i)] += height * static_cast<float>(std::exp(-0.5 * d * d));
  }
}

// Beat times from `from` to before `to` at a tempo, starting at `first`.
inline std::vector<double> beat_times(double first, double bpm, double to) {
  std::vector<double> out;
  for (double t = first; t < to; t += 60.0 / bpm) out.push_back(t);
  return out;
}

// A curve of `seconds` with a bump at every time, on a small constant floor.
inline std::vector<float> pulse_curve(double seconds, const std::vector<double>& times, float height = 1.0f,
                                      double fps = kFps) {
  std::vector<float> curve(static_cast<std::size_t>(seconds * fps), 0.02f);
  for (const double t : times) add_bump(curve, t, height, fps);
  return curve;
}

// A hit at time t (seconds) of strength s.
inline Hit hit(double t, float s, HitKind kind) {
  Hit h{};
  h.t = t;
  h.s = s;
  h.kind = kind;
  return h;
}

}  // namespace tamrix::rhythm_test
