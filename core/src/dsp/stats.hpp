#pragma once
#include <span>
#include <vector>

namespace tamrix::dsp {

// The element of rank round(q (m - 1)) (halves away from zero) among the m finite values of x,
// q clamped to [0, 1]; 0 when x holds no finite value.
float quantile(std::span<const float> x, double q);

// Middle value of a stable ascending sort (plain <), the mean of the two middle values for an
// even count, 0 for none.
double median(std::span<const double> values);

}  // namespace tamrix::dsp
