#pragma once
// Test signals beyond the basic maker: a legato bass line, whose notes change pitch without a
// percussive attack (the way a synthesiser bass glides from note to note).
#include "signals/signals.hpp"

#include <cstdint>
#include <span>

namespace tamrix::signals {

// Note i sounds from starts[i] to starts[i + 1] (the last one for `last_seconds`) at freqs[i]
// (a sine plus a weaker octave); each note fades in over `crossfade` seconds while the one before
// fades out, so the line never falls silent between notes.
void add_bass_line(Samples& out, std::uint32_t rate, std::span<const double> starts,
                   std::span<const double> freqs, double last_seconds, float gain = 0.4f,
                   double crossfade = 0.03);

}  // namespace tamrix::signals
