#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::dsp {

// Linear autocorrelation of the mean-removed curve for lags 0 ... min(N - 1, max_lag), N the
// power of two above 2n - 1, normalised by lag 0 (not by the overlap). An empty curve gives
// max_lag + 1 zeros.
std::vector<float> autocorr(std::span<const float> x, std::uint64_t max_lag);

}  // namespace tamrix::dsp
