#pragma once
// The song's band spectrogram: the first stage of the analysis, read again by the onset
// features, the hit stage and the waveform overview.
#include <cstdint>
#include <span>

#include "dsp/band_spectrogram.hpp"
#include "dsp/tasks.hpp"

namespace tamrix::analysis {

inline constexpr double kHopSeconds = 0.005;
inline constexpr std::uint32_t kLongFftMinRate = 32000;
inline constexpr std::uint64_t kLongFft = 2048;
inline constexpr std::uint64_t kShortFft = 1024;
inline constexpr float kSpectrogramMinHz = 30.0f;
inline constexpr float kSpectrogramMaxHz = 16000.0f;
inline constexpr float kBandsPerOctave = 12.0f;

// Samples between frames: max(round(0.005 sr), 1), halves away from zero (221 at 44100 Hz).
std::uint64_t frame_hop(std::uint32_t sample_rate);

// FFT length: 2048 from 32000 Hz up, else 1024.
std::uint64_t fft_length(std::uint32_t sample_rate);

// Frames per second of the spectrogram and of every analysis curve: sr / hop.
double frame_rate(std::uint32_t sample_rate, std::uint64_t hop);

// Linear band values from 30 to 16000 Hz, 12 bands per octave, one frame per hop.
dsp::BandSpectrogram song_spectrogram(std::span<const float> samples, std::uint32_t sample_rate,
                                      const dsp::Tasks& tasks = {});

}  // namespace tamrix::analysis
