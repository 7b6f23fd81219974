#pragma once
// Moves a coarse, frame-based hit time onto the attack of the sound, and measures short band energies.
#include "dsp/tasks.hpp"
#include "records/analysis.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis {

// Second-order section, coefficients already divided by a0.
struct Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

Biquad biquad_lowpass(double corner_hz, double sample_rate);
Biquad biquad_highpass(double corner_hz, double sample_rate);

// One causal pass in direct form I with f64 state starting at zero, in place.
void biquad_filter(std::span<float> x, const Biquad& f);

// Zero-phase filtered RMS envelope, reduced to one value (the block maximum) per 4 samples.
std::vector<float> filtered_envelope(std::span<const float> signal, const Biquad& f, std::uint64_t window);

// The refiner filters the song in blocks of this many samples.
inline constexpr std::size_t kRefinerBlock = 8192;
inline constexpr std::size_t kRefinerFilters = 3;

// Three envelopes of one signal at a quarter of its sample rate: below 160 Hz, above 1800 Hz, above 40 Hz.
struct Refiner {
  std::vector<float> low_env;
  std::vector<float> high_env;
  std::vector<float> wide_env;
  double env_rate = 0.0;  // envelope values per second

  // Spread over the workers of `tasks` when given; the values are the same either way.
  static Refiner make(std::span<const float> samples, std::uint32_t rate, const dsp::Tasks& tasks = {});

  // The time where the kind's envelope, rising to its peak near `coarse`, last crosses a quarter of the
  // way from its foot to its peak; `coarse` itself when no clear rise is found.
  double attack(HitKind kind, double coarse) const;
};

// Energy (sum of squares) of the samples band-limited to [lo, hi] Hz over the 60 ms from t.
double band_burst(std::span<const float> samples, std::uint32_t rate, double lo, double hi, double t);

}  // namespace tamrix::analysis
