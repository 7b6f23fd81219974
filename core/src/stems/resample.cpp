#include "stems/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix::stems {
namespace {

constexpr double kSeriesTolerance = 1e-14;
constexpr int kSeriesTerms = 59;

}  // namespace

double bessel_i0(double x) {
  const double half_sq = (x / 2.0) * (x / 2.0);
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= kSeriesTerms; ++k) {
    term *= half_sq / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < kSeriesTolerance * sum) break;
  }
  return sum;
}

std::vector<double> sinc_table() {
  std::vector<double> table(kSincTableSize);
  const double norm = bessel_i0(kKaiserBeta);
  for (std::size_t j = 0; j < kSincTableSize; ++j) {
    const double t = static_cast<double>(j) / kSincTableSteps;
    const double sinc = j == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double u = t / kSincZeroCrossings;
    const double window = bessel_i0(kKaiserBeta * std::sqrt(std::max(1.0 - u * u, 0.0))) / norm;
    table[j] = sinc * window;
  }
  return table;
}

std::expected<std::vector<float>, std::string> resample(std::span<const float> samples,
                                                        std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0) return std::unexpected(std::string("resample: source rate 0"));
  if (samples.empty() || from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());
  if (to_rate == 0) return std::vector<float>{};

  const double r = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double fc = kResampleCutoff * std::min(r, 1.0);
  const auto length = static_cast<std::int64_t>(samples.size());
  const auto out_length = static_cast<std::size_t>(std::round(r * static_cast<double>(samples.size())));
  const auto half_width = static_cast<std::int64_t>(std::ceil(kSincZeroCrossings / fc));
  const std::vector<double> table = sinc_table();
  constexpr std::size_t last_step = kSincTableSize - 1;

  std::vector<float> out(out_length);
  for (std::size_t j = 0; j < out_length; ++j) {
    const double c = static_cast<double>(j) / r;
    const auto h = static_cast<std::int64_t>(std::floor(c));
    const std::int64_t first = std::max<std::int64_t>(h - half_width + 1, 0);
    const std::int64_t last = std::min<std::int64_t>(h + half_width, length - 1);
    double acc = 0.0;
    for (std::int64_t k = first; k <= last; ++k) {
      const double x = std::abs(fc * (c - static_cast<double>(k))) * kSincTableSteps;
      const auto i = static_cast<std::size_t>(x);  // x >= 0: truncation is the floor
      if (i >= last_step) continue;
      const double phi = x - static_cast<double>(i);
      const double v = (1.0 - phi) * table[i] + phi * table[i + 1];
      if (v != 0.0) acc += v * static_cast<double>(samples[static_cast<std::size_t>(k)]);
    }
    out[j] = static_cast<float>(fc * acc);
  }
  return out;
}

}  // namespace tamrix::stems
