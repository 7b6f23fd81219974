#pragma once
// Test signals beyond the basic maker: a legato bass line, whose notes change pitch without a
// percussive attack (the way a synthesiser bass glides from note to note), and drum loops whose
// strongest low notes fall between the beats.
#include "signals/signals.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::signals {

// Note i sounds from starts[i] to starts[i + 1] (the last one for `last_seconds`) at freqs[i]
// (a sine plus a weaker octave); each note fades in over `crossfade` seconds while the one before
// fades out, so the line never falls silent between notes.
void add_bass_line(Samples& out, std::uint32_t rate, std::span<const double> starts,
                   std::span<const double> freqs, double last_seconds, float gain = 0.4f,
                   double crossfade = 0.03);

// A steady loop with the times of its beats.
struct Loop {
  Samples samples;
  std::uint32_t rate = 0;
  double bpm = 0.0;
  std::vector<double> beats;
};

// Four on the floor: a kick and a hat on every beat, and a short 55 Hz bass note on every off-beat.
// The bass notes are louder than the kicks, so in the low band they look like the song's strongest
// kicks, half a beat away from the real ones.
Loop offbeat_bass_loop(int beats, double bpm, std::uint32_t rate, double start = 0.5);

// A swung loop: a hat on every beat, a snare on every second beat, and kicks on each bar's first beat
// and on every swung "and" (two thirds of the way to the next beat). Snares and hats carry the beat;
// most kicks lie a third of a beat after it.
Loop swung_kick_loop(int beats, double bpm, std::uint32_t rate, double start = 0.5);

}  // namespace tamrix::signals
