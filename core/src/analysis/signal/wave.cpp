/*
 * Reduces a song to rows of bytes, one byte per block of time. The sample count fixes the number
 * of blocks, and the band rows reuse it, so all filled rows line up by index. Peaks are stored on
 * an absolute scale, while each band row is scaled to its own loud blocks, so bytes of different
 * band rows do not compare as levels.
 */
#include "analysis/signal/wave.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/stats.hpp"

namespace tamrix::analysis {

namespace {

// Expects a value that is not negative, as only the top is capped; 0.5 becomes 127.5 and rounds to
// 128.
std::uint8_t to_byte(float unit) {
  return static_cast<std::uint8_t>(std::min(std::round(unit * 255.0f), 255.0f));
}

// trunc(x) as a frame index, capped at limit (x may be huge or not finite).
std::uint64_t frame_at(double x, std::uint64_t limit) {
  // Written as a negation so that NaN also lands here; casting NaN or a negative value to an
  // unsigned index would be undefined.
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(limit)) return limit;
  return static_cast<std::uint64_t>(x);
}

}  // namespace

Wave wave_overview(std::span<const float> samples, std::uint32_t sample_rate,
                   const dsp::BandSpectrogram* spec) {
  Wave wave;
  wave.dt = kWaveBlockSeconds;
  const std::uint64_t block = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::round(static_cast<double>(sample_rate) * kWaveBlockSeconds)), 1);
  const std::size_t len = samples.size();
  // Rounded up, so a partial last block still gets a byte.
  const std::uint64_t n = (len + block - 1) / block;

  wave.peak.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::size_t lo = k * block;
    const std::size_t hi = std::min<std::size_t>(lo + block, len);
    float peak = 0.0f;
    for (std::size_t i = lo; i < hi; ++i) peak = std::max(peak, std::abs(samples[i]));
    // The square root lifts quiet passages: a peak of 0.25 is stored as 128 instead of 64.
    wave.peak.push_back(to_byte(std::sqrt(std::min(peak, 1.0f))));
  }
  if (spec == nullptr) return wave;

  const auto low = dsp::band_range(spec->centres, kWaveLowMinHz, kWaveLowMaxHz);
  const auto mid = dsp::band_range(spec->centres, kWaveLowMaxHz, kWaveMidMaxHz);
  const auto high = dsp::band_range(spec->centres, kWaveMidMaxHz, kWaveHighMaxHz);
  wave_band_bytes(n, kWaveBlockSeconds, *spec, low.first, low.second, wave.low);
  wave_band_bytes(n, kWaveBlockSeconds, *spec, mid.first, mid.second, wave.mid);
  wave_band_bytes(n, kWaveBlockSeconds, *spec, high.first, high.second, wave.high);
  return wave;
}

void wave_band_bytes(std::uint64_t n, double block_dur, const dsp::BandSpectrogram& spec, std::size_t first,
                     std::size_t end, std::vector<std::uint8_t>& row) {
  const std::uint64_t frames = spec.frames;
  end = std::min<std::size_t>(end, spec.bands);
  // A spectrogram without frames or time step, or a matrix smaller than it claims, has nothing
  // to measure: its blocks are 0.
  const bool measurable =
      frames > 0 && spec.frame_dur > 0.0 && first < end && spec.mags.size() >= end * frames;

  std::vector<float> values(n, 0.0f);
  if (measurable) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const double t0 = block_dur * static_cast<double>(j);
      const std::uint64_t f0 = std::min(frame_at(t0 / spec.frame_dur, frames), frames - 1);
      // At least one frame is read, so the mean never divides by zero, and blocks beyond the last
      // frame repeat it. With a frame_dur of 0.005011 s, block 1 runs from 1.996 to 3.991 and
      // averages frames 1 and 2.
      const std::uint64_t f1 = std::max(frame_at((t0 + block_dur) / spec.frame_dur, frames), f0 + 1);
      float sum = 0.0f;
      for (std::size_t b = first; b < end; ++b) {
        const float* s = spec.mags.data() + b * frames;
        for (std::uint64_t f = f0; f < f1; ++f) sum += dsp::log_compress_1000(s[f]);
      }
      values[j] = sum / static_cast<float>((end - first) * (f1 - f0));
    }
  }

  // The floor keeps an all-zero row at 0 instead of dividing by zero; blocks above the quantile
  // saturate at 255.
  const float reference = std::max(dsp::quantile(values, kWaveBandQuantile), kWaveBandFloor);
  row.reserve(row.size() + n);
  for (float v : values) row.push_back(to_byte(std::clamp(v / reference, 0.0f, 1.0f)));
}

}  // namespace tamrix::analysis
