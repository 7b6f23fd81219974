/*
 * Gets the autocorrelation from the power spectrum: the curve is centred, padded with zeros,
 * transformed, squared in magnitude and transformed back, which is far cheaper for long curves
 * than summing products lag by lag.
 */
#include "dsp/autocorr.hpp"

#include <algorithm>
#include <bit>

#include "dsp/fft.hpp"

namespace tamrix::dsp {

namespace {
// An empty curve has no natural length; this keeps an absurd max_lag from exhausting memory.
constexpr std::uint64_t kMaxEmptyLag = std::uint64_t{1} << 24;
constexpr float kMinPower = 1e-12f;
}  // namespace

std::vector<float> autocorr(std::span<const float> x, std::uint64_t max_lag) {
  const std::size_t n = x.size();
  if (n == 0) return std::vector<float>(std::min(max_lag, kMaxEmptyLag) + 1, 0.0f);

  // For n = 5 this gives 16. The zeros behind the data keep the circular correlation from wrapping
  // round into the lags below n.
  const std::size_t size = std::bit_ceil(2 * n);  // smallest power of two > 2n - 1
  const FftPlan* forward = FftPlan::get(size, FftDirection::forward);
  const FftPlan* inverse = FftPlan::get(size, FftDirection::inverse);
  const std::size_t lags = static_cast<std::size_t>(std::min<std::uint64_t>(size - 1, max_lag)) + 1;
  if (forward == nullptr || inverse == nullptr) return std::vector<float>(lags, 0.0f);

  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v);
  const double mean = sum / static_cast<double>(n);

  ComplexBuffer buffer(size);
  for (std::size_t i = 0; i < n; ++i) {
    buffer[i] = {static_cast<float>(static_cast<double>(x[i]) - mean), 0.0f};
  }
  forward->execute(buffer);
  for (std::size_t k = 0; k < size; ++k) {
    const float re = buffer[k].real();
    const float im = buffer[k].imag();
    buffer[k] = {re * re + im * im, 0.0f};
  }
  inverse->execute(buffer);

  // Dividing by lag 0 also cancels any constant factor the inverse transform leaves. The floor
  // avoids dividing by zero for a constant curve, which is about 0 once centred.
  const float norm = std::max(buffer[0].real(), kMinPower);
  std::vector<float> r(lags);
  for (std::size_t k = 0; k < lags; ++k) r[k] = buffer[k].real() / norm;
  return r;
}

}  // namespace tamrix::dsp
