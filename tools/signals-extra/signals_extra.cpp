/*
 * Mixes a gapless bass line into a buffer and builds two drum loops from the basic sound makers.
 * Both loops start from empty_loop, which fixes the beat times and buffer length, and then place
 * sounds at offsets from those beats. Sounds are summed without limiting, so overlaps can exceed
 * 1.0.
 */
#include "signals-extra/signals_extra.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix::signals {

void add_bass_line(Samples& out, std::uint32_t rate, std::span<const double> starts,
                   std::span<const double> freqs, double last_seconds, float gain, double crossfade) {
  const std::size_t notes = std::min(starts.size(), freqs.size());
  if (notes == 0 || rate == 0) return;
  const double sr = rate;
  // At least one sample long, so the divisions by fade below stay finite when crossfade is 0.
  const double fade = std::max(crossfade, 1.0 / sr);
  for (std::size_t i = 0; i < notes; ++i) {
    const double begin = starts[i];
    const double end = i + 1 < notes ? starts[i + 1] : starts[i] + last_seconds;
    const double w = 2.0 * std::numbers::pi * freqs[i];
    const auto first = static_cast<std::ptrdiff_t>(std::max(std::ceil(begin * sr), 0.0));
    const auto last = std::min(static_cast<std::ptrdiff_t>(std::ceil((end + fade) * sr)),
                               static_cast<std::ptrdiff_t>(out.size()));
    for (std::ptrdiff_t n = first; n < last; ++n) {
      // Phase follows absolute time, not time since the note began, so a repeated pitch runs on
      // through the crossfade without cancelling itself.
      const double t = static_cast<double>(n) / sr;
      // Fade in over the first `fade` seconds, fade out over the `fade` seconds after `end`.
      const double in = std::clamp((t - begin) / fade, 0.0, 1.0);
      // One note's end is the next one's begin, so the two weights sum to 1: 0.01 s into a 0.03 s
      // fade they are 2/3 and 1/3.
      const double outg = std::clamp(1.0 - (t - end) / fade, 0.0, 1.0);
      const double v = std::sin(w * t) + 0.3 * std::sin(2.0 * w * t);
      out[static_cast<std::size_t>(n)] += static_cast<float>(gain * in * outg * v / 1.3);
    }
  }
}

namespace {

// The loop's beats and a buffer that holds them with a second to spare.
Loop empty_loop(int beats, double bpm, std::uint32_t rate, double start) {
  Loop loop;
  loop.rate = rate;
  loop.bpm = bpm;
  loop.beats = beat_times({{bpm, beats}}, start);
  // Eight beats at 120 bpm from 0.5 s give 0.5 + 4 + 1 = 5.5 s.
  loop.samples = silence(start + beats * 60.0 / bpm + 1.0, rate);
  return loop;
}

}  // namespace

Loop offbeat_bass_loop(int beats, double bpm, std::uint32_t rate, double start) {
  Loop loop = empty_loop(beats, bpm, rate, start);
  const double period = 60.0 / bpm;
  std::uint32_t seed = 21;
  for (const double t : loop.beats) {
    add_kick(loop.samples, rate, t, 0.27f);
    add_hat(loop.samples, rate, t, 0.2f, seed++);
    // At 120 bpm the note starts 0.25 s after the beat and lasts 0.2 s, so it stops 0.05 s before
    // the next kick.
    add_bass_note(loop.samples, rate, t + period / 2.0, period * 0.4, 55.0, 1.0f);
  }
  return loop;
}

Loop swung_kick_loop(int beats, double bpm, std::uint32_t rate, double start) {
  Loop loop = empty_loop(beats, bpm, rate, start);
  const double period = 60.0 / bpm;
  std::uint32_t seed = 31;
  for (std::size_t k = 0; k < loop.beats.size(); ++k) {
    const double t = loop.beats[k];
    add_hat(loop.samples, rate, t, 0.6f, seed++);
    if (k % 2 == 1) add_snare(loop.samples, rate, t, 1.0f, seed++);
    if (k % 4 == 0) add_kick(loop.samples, rate, t, 0.3f);
    add_kick(loop.samples, rate, t + period * 2.0 / 3.0, 0.3f);
  }
  return loop;
}

}  // namespace tamrix::signals
