#pragma once
// Sample-rate conversion of a mono signal with a Kaiser-windowed sinc filter: 32 zero crossings
// a side, read by linear interpolation from a table of 512 steps per crossing, cut off at 0.96 of
// the lower of the two Nyquist frequencies. Samples outside the input count as zero, so the ends
// of the output see a one-sided filter. Every output sample is computed on its own, so the
// output may be cut into ranges converted on several workers with the very same samples.
#include <cstddef>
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

// One conversion from one rate to another other rate (both above 0, not equal), its filter made
// once and only read afterwards: any number of threads may convert with it at once.
class Resampler {
 public:
  // A from_rate or to_rate of 0, or equal rates, are refused.
  static std::expected<Resampler, std::string> make(std::uint32_t from_rate, std::uint32_t to_rate);

  // round(length x to_rate / from_rate).
  std::size_t output_length(std::size_t input_length) const;

  // How many outputs from the first of the conversion of `input_length` samples read no input
  // sample at or after `input_ready`: those that can be converted while the rest of the input
  // is not known yet.
  std::size_t outputs_before(std::size_t input_ready, std::size_t input_length) const;

  // The same for an input whose length is not known yet, only that it is more than
  // `input_ready` samples: the count is the same for every such length.
  std::size_t outputs_known(std::size_t input_ready) const;

  // Output samples [begin, end) of the conversion of `samples` into out[0 .. end - begin).
  // end is at most output_length(samples.size()).
  void convert(std::span<const float> samples, std::size_t begin, std::size_t end, float* out) const;

 private:
  Resampler() = default;

  // The taps of an output whose position falls on an input sample: the same for every such
  // output, in the order the filter adds them.
  void whole_position_taps();
  double general_sum(std::span<const float> samples, double c) const;

  double r_ = 1.0;   // to_rate / from_rate
  double fc_ = 1.0;  // the cut-off as a fraction of the input's Nyquist frequency
  std::int64_t half_width_ = 0;
  const std::vector<double>* table_ = nullptr;
  std::vector<std::int64_t> tap_offsets_;  // input sample index minus the output's position
  std::vector<double> tap_weights_;
};

// The input at to_rate: round(length x to_rate / from_rate) samples, a copy when the rates are
// equal or the input is empty, nothing when to_rate is 0. A from_rate of 0 is refused. With
// `workers` above 1 the output is cut into that many ranges converted at once; the samples are
// the same for every worker count.
std::expected<std::vector<float>, std::string> resample(std::span<const float> samples,
                                                        std::uint32_t from_rate, std::uint32_t to_rate,
                                                        std::size_t workers = 1);

// Several signals from one rate to another, as resample gives each, with the work of all of them
// spread over `workers` at once.
std::expected<std::vector<std::vector<float>>, std::string> resample_all(
    std::span<const std::span<const float>> signals, std::uint32_t from_rate, std::uint32_t to_rate,
    std::size_t workers);

// The filter table: the windowed sinc at t = j / 512 for j = 0 .. 16384.
std::vector<double> sinc_table();

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x);

}  // namespace tamrix::stems
