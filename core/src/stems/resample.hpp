#pragma once
// Sample-rate conversion of a mono signal with a Kaiser-windowed sinc filter: 32 zero crossings
// a side, read by linear interpolation from a table of 512 steps per crossing, cut off at 0.96 of
// the lower of the two Nyquist frequencies. Samples outside the input count as zero, so the ends
// of the output see a one-sided filter.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tamrix::stems {

inline constexpr double kKaiserBeta = 8.6;
inline constexpr int kSincZeroCrossings = 32;
inline constexpr int kSincTableSteps = 512;
inline constexpr std::size_t kSincTableSize = kSincZeroCrossings * kSincTableSteps + 1;
inline constexpr double kResampleCutoff = 0.96;

// The input at to_rate: round(length x to_rate / from_rate) samples, a copy when the rates are
// equal or the input is empty, nothing when to_rate is 0. A from_rate of 0 is refused.
std::expected<std::vector<float>, std::string> resample(std::span<const float> samples,
                                                        std::uint32_t from_rate, std::uint32_t to_rate);

// The filter table: the windowed sinc at t = j / 512 for j = 0 .. 16384.
std::vector<double> sinc_table();

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x);

}  // namespace tamrix::stems
