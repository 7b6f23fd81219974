#pragma once
// The short-time Fourier transform of the drum split: periodic Hann frames of n samples every
// n / 4 samples, the first frame lying wholly before the signal, and its inverse by weighted
// overlap-add.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/fft.hpp"

namespace tamrix::stems {

struct StftPlan {
  std::vector<float> window;  // periodic Hann
  const dsp::FftPlan* forward = nullptr;
  const dsp::FftPlan* inverse = nullptr;
  std::size_t n = 0;
  std::size_t hop = 0;

  std::size_t bins() const { return n / 2 + 1; }
};

// n = 1024 up to 24 kHz, 2048 above; hop n / 4. The plans are null only when FFTW cannot plan.
StftPlan stft_plan(std::uint32_t rate);

// Frames for a signal: floor((length + n) / hop) + 1, so every sample is covered four times.
std::size_t stft_frame_count(const StftPlan& plan, std::size_t length);

// Spectra of every frame, bins 0 .. n/2, frame after frame. The frames are transformed on up to
// `workers` workers; the values are the same for every worker count.
std::vector<std::complex<float>> stft_frames(const StftPlan& plan, std::span<const float> samples,
                                             std::size_t workers = 1);

// `length` samples from frames of bins() bins each: the overlap-added inverse frames divided
// by the summed squared window; 0 where that sum is below 1e-9. The inverse transforms run on up
// to `workers` workers, the frames added in their order: the samples are the same for every
// worker count.
std::vector<float> istft_overlap_add(const StftPlan& plan, std::span<const std::complex<float>> frames,
                                     std::size_t length, std::size_t workers = 1);

}  // namespace tamrix::stems
