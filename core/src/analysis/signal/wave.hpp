#pragma once
// The waveform overview: one byte per 10 ms block, a peak row from the samples and low, mid
// and high rows from the band spectrogram.
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/band_spectrogram.hpp"
#include "records/analysis.hpp"

namespace tamrix::analysis {

inline constexpr double kWaveBlockSeconds = 0.01;
inline constexpr float kWaveLowMinHz = 30.0f;
inline constexpr float kWaveLowMaxHz = 250.0f;
inline constexpr float kWaveMidMaxHz = 4000.0f;
inline constexpr float kWaveHighMaxHz = 16000.0f;
inline constexpr double kWaveBandQuantile = 0.995;
inline constexpr float kWaveBandFloor = 1e-6f;

// The overview of the samples; without a spectrogram (nullptr) only the peak row is filled.
Wave wave_overview(std::span<const float> samples, std::uint32_t sample_rate,
                   const dsp::BandSpectrogram* spec);

// Appends n bytes to row: the mean of ln(1 + 1000 v) over the bands [first, end) and the frames
// of each block, scaled so that the row's 0.995 quantile reaches 255.
void wave_band_bytes(std::uint64_t n, double block_dur, const dsp::BandSpectrogram& spec, std::size_t first,
                     std::size_t end, std::vector<std::uint8_t>& row);

}  // namespace tamrix::analysis
