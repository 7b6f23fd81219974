/*
 * Synthesizes a deterministic drum signal and serialises it to WAV bytes, so tests can compare
 * analysis results with beat positions known in advance. The beat times drive both passes of the
 * sample builder: decaying sine kicks first, then seeded noise bursts added on top. The WAV writer
 * takes the finished floats and emits the header and samples through the little-endian helpers.
 */
#pragma once
// The self-check track: 30 s at 44.1 kHz, 61 kicks at 128 BPM from 0.5 s, a noise burst on every
// odd beat, written as a 16-bit mono WAV in memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tamrix::testing {

inline constexpr std::uint32_t kTrackRate = 44100;
inline constexpr std::size_t kTrackSamples = 1'323'000;
inline constexpr int kTrackBeats = 61;

inline std::vector<double> track_beat_times() {
  std::vector<double> t;
  // 0.46875 s is 60 / 128, and the last beat falls at 0.5 + 60 * 0.46875 = 28.625 s.
  for (int n = 0; n < kTrackBeats; ++n) t.push_back(0.5 + n * 0.46875);
  return t;
}

// Low byte first, as RIFF needs: 0x01020304 becomes 04 03 02 01.
inline void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline std::vector<float> track_samples() {
  std::vector<float> x(kTrackSamples, 0.0f);
  const auto beats = track_beat_times();
  for (const double bt : beats) {
    // Beats rarely fall on whole samples: beat 1 at 0.96875 s is 42721.875, rounded to 42722.
    const auto start = static_cast<std::size_t>(std::round(bt * kTrackRate));
    for (std::size_t i = 0; i <= 11'024; ++i) {
      if (start + i >= x.size()) break;
      const double t = static_cast<double>(i) / kTrackRate;
      // A 0.8 ms attack avoids a click; the sine's pitch falls from 170 Hz (50 + 4.8 / 0.04)
      // towards 50 Hz.
      const double v = std::min(t / 0.0008, 1.0) * std::exp(-t / 0.12) * 0.8 *
                       std::sin(2.0 * std::numbers::pi * (50.0 * t + 4.8 * (1.0 - std::exp(-t / 0.04))));
      x[start + i] += static_cast<float>(v);
    }
  }
  std::uint32_t state = 777;
  for (int n = 1; n < kTrackBeats; n += 2) {
    const auto start = static_cast<std::size_t>(std::round(beats[static_cast<std::size_t>(n)] * kTrackRate));
    for (std::size_t i = 0; i <= 6'614; ++i) {
      // The generator steps before the bounds check, so skipped samples still use up a value and
      // the sequence stays the same.
      state = state * 1'664'525u + 1'013'904'223u;
      if (start + i >= x.size()) continue;
      const double t = static_cast<double>(i) / kTrackRate;
      // The top 24 bits over 2^24 give u in [0, 1), so 2u - 1 lies in [-1, 1).
      const double u = static_cast<double>(state >> 8) / 16'777'216.0;
      x[start + i] +=
          static_cast<float>((2.0 * u - 1.0) * std::min(t / 0.0005, 1.0) * std::exp(-t / 0.05) * 0.4);
    }
  }
  return x;
}

// Mono 16-bit PCM WAV: each sample clamped to [-1, 1], times 30000, truncated.
inline std::vector<std::uint8_t> track_wav(const std::vector<float>& x, std::uint32_t rate = kTrackRate) {
  const auto data_len = static_cast<std::uint32_t>(x.size() * 2);
  std::vector<std::uint8_t> b;
  b.reserve(44 + data_len);
  for (char c : {'R', 'I', 'F', 'F'}) b.push_back(static_cast<std::uint8_t>(c));
  // The RIFF size leaves out its own first 8 bytes: 44 + data_len - 8.
  put_u32(b, data_len + 36);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) b.push_back(static_cast<std::uint8_t>(c));
  put_u32(b, 16);
  put_u16(b, 1);
  put_u16(b, 1);
  put_u32(b, rate);
  put_u32(b, rate * 2);
  put_u16(b, 2);
  put_u16(b, 16);
  for (char c : {'d', 'a', 't', 'a'}) b.push_back(static_cast<std::uint8_t>(c));
  put_u32(b, data_len);
  for (const float v : x) {
    const double s = std::trunc(std::clamp(static_cast<double>(v), -1.0, 1.0) * 30000.0);
    put_u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
  }
  return b;
}

}  // namespace tamrix::testing
