/*
 * Derives the hop and FFT length from the sample rate alone, so a caller can recompute the same
 * hop and turn it into the frame rate of the curves.
 */
#include "analysis/signal/spectrogram.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::analysis {

std::uint64_t frame_hop(std::uint32_t sample_rate) {
  const double hop = std::round(kHopSeconds * static_cast<double>(sample_rate));
  // Rates below 100 Hz round to a hop of 0, which is lifted to 1.
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(hop), 1);
}

std::uint64_t fft_length(std::uint32_t sample_rate) {
  return sample_rate >= kLongFftMinRate ? kLongFft : kShortFft;
}

double frame_rate(std::uint32_t sample_rate, std::uint64_t hop) {
  // The rounded hop shows here: 44100 / 221 gives about 199.55, not 200.
  return static_cast<double>(sample_rate) / static_cast<double>(std::max<std::uint64_t>(hop, 1));
}

dsp::BandSpectrogram song_spectrogram(std::span<const float> samples, std::uint32_t sample_rate,
                                      const dsp::Tasks& tasks) {
  sample_rate = std::max<std::uint32_t>(sample_rate, 1);
  return dsp::band_spectrogram(samples, sample_rate, frame_hop(sample_rate), fft_length(sample_rate),
                               kSpectrogramMinHz, kSpectrogramMaxHz, kBandsPerOctave, 0.0f, tasks);
}

}  // namespace tamrix::analysis
