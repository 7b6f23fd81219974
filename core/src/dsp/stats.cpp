/*
 * Order statistics taken on local copies, so the caller's data keeps its order; quantile returns
 * an existing element, while median may average two.
 */
#include "dsp/stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tamrix::dsp {

float quantile(std::span<const float> x, double q) {
  std::vector<float> finite;
  finite.reserve(x.size());
  for (float v : x) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return 0.0f;
  if (std::isnan(q)) q = 0.0;
  q = std::clamp(q, 0.0, 1.0);
  // No interpolation: four finite values with q = 0.5 give round(1.5) = 2, the third smallest.
  const double rank = std::round(q * static_cast<double>(finite.size() - 1));
  const auto k = std::min(static_cast<std::size_t>(rank), finite.size() - 1);
  // Only position k has to be in its sorted place, which avoids a full sort.
  std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(k), finite.end());
  return finite[k];
}

double median(std::span<const double> values) {
  if (values.empty()) return 0.0;
  std::vector<double> sorted(values.begin(), values.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

}  // namespace tamrix::dsp
