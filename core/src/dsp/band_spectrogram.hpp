#pragma once
// Log-frequency band spectrogram and the helpers that read it.
#include "dsp/tasks.hpp"
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tamrix::dsp {

struct BandSpectrogram {
  std::vector<float> centres;  // centre frequency of each band in Hz, ascending
  std::vector<float> mags;     // band-major: band b at frame i is mags[b * frames + i]
  std::uint64_t frames = 0;
  std::uint64_t bands = 0;
  double frame_dur = 0.0;  // hop / sample rate, seconds
  double start = 0.0;      // time of frame 0, always 0
};

// One band of the spectrogram: the FFT bins [lo, hi) and its centre frequency in Hz.
struct SpectrogramBand {
  std::size_t lo = 0;
  std::size_t hi = 0;
  float centre = 0.0f;
};

// The bands band_spectrogram uses for these settings (empty when none fit).
std::vector<SpectrogramBand> spectrogram_bands(std::uint32_t sample_rate, std::uint64_t n_fft, float fmin,
                                               float fmax, float bands_per_octave);

// Frames of n_fft samples centred on every hop-th sample (Hann window), bin amplitudes
// scaled so a full-scale sine gives about 1, and the RMS of the bins of each band; bands
// from fmin up to min(fmax, sr / 2 - bin width) with bands_per_octave bands per octave, narrow
// low bands merged until they span a bin. compression > 0 stores ln(1 + c v). Runs of frames
// are worked out side by side through `tasks`.
BandSpectrogram band_spectrogram(std::span<const float> samples, std::uint32_t sample_rate, std::uint64_t hop,
                                 std::uint64_t n_fft, float fmin, float fmax, float bands_per_octave,
                                 float compression, const Tasks& tasks = {});

// The contiguous run [first, end) of bands with lo <= centre <= hi; end is raised to first.
std::pair<std::size_t, std::size_t> band_range(std::span<const float> centres, float lo, float hi);

// Per frame i < n: mean of ln(1 + 1000 v) over the bands with centre in [lo, hi]; 0 without
// such bands.
std::vector<float> band_mean_log(const BandSpectrogram& spec, std::uint64_t n, float lo, float hi);

inline float log_compress_10(float x) { return std::log(1.0f + 10.0f * x); }
inline float log_compress_1000(float x) { return std::log(1.0f + 1000.0f * x); }

}  // namespace tamrix::dsp
