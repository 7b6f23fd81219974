#include "stems/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "stems/workers.hpp"

namespace tamrix::stems {
namespace {

constexpr double kSeriesTolerance = 1e-14;
constexpr int kSeriesTerms = 59;
constexpr std::size_t kLastStep = kSincTableSize - 1;
// Outputs summed side by side on the fast path: independent sums keep the processor's adders
// busy, where one sum waits for each addition before the next.
constexpr std::size_t kLanes = 4;
// A range shorter than this is not worth a worker of its own.
constexpr std::size_t kMinRangeOutputs = 4096;

const std::vector<double>& shared_table() {
  static const std::vector<double> table = sinc_table();
  return table;
}

// The filter at x table steps, or 0 past its end (where the direct sum skips the tap).
double filter_at(const std::vector<double>& table, double x, bool& inside) {
  const auto i = static_cast<std::size_t>(x);  // x >= 0: truncation is the floor
  inside = i < kLastStep;
  if (!inside) return 0.0;
  const double phi = x - static_cast<double>(i);
  return (1.0 - phi) * table[i] + phi * table[i + 1];
}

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

std::expected<Resampler, std::string> Resampler::make(std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0) return std::unexpected(std::string("resample: source rate 0"));
  if (to_rate == 0) return std::unexpected(std::string("resample: target rate 0"));
  if (from_rate == to_rate) return std::unexpected(std::string("resample: equal rates"));
  Resampler rs;
  rs.r_ = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  rs.fc_ = kResampleCutoff * std::min(rs.r_, 1.0);
  rs.half_width_ = static_cast<std::int64_t>(std::ceil(kSincZeroCrossings / rs.fc_));
  rs.table_ = &shared_table();
  rs.whole_position_taps();
  return rs;
}

std::size_t Resampler::output_length(std::size_t input_length) const {
  return static_cast<std::size_t>(std::round(r_ * static_cast<double>(input_length)));
}

void Resampler::whole_position_taps() {
  // At a whole position c = h, tap k sits at c - k = -(k - h), exactly, whatever h is: its
  // weight is the one the direct sum computes there. Taps the direct sum skips (past the
  // table's end, or of weight 0) are left out, the rest kept in the order it adds them.
  for (std::int64_t m = 1 - half_width_; m <= half_width_; ++m) {
    const double x = std::abs(fc_ * -static_cast<double>(m)) * kSincTableSteps;
    bool inside = false;
    const double v = filter_at(*table_, x, inside);
    if (inside && v != 0.0) taps_.push_back({m, v});
  }
}

double Resampler::general_sum(std::span<const float> samples, double c) const {
  const auto length = static_cast<std::int64_t>(samples.size());
  const auto h = static_cast<std::int64_t>(std::floor(c));
  const std::int64_t first = std::max<std::int64_t>(h - half_width_ + 1, 0);
  const std::int64_t last = std::min<std::int64_t>(h + half_width_, length - 1);
  double acc = 0.0;
  for (std::int64_t k = first; k <= last; ++k) {
    const double x = std::abs(fc_ * (c - static_cast<double>(k))) * kSincTableSteps;
    bool inside = false;
    const double v = filter_at(*table_, x, inside);
    if (inside && v != 0.0) acc += v * static_cast<double>(samples[static_cast<std::size_t>(k)]);
  }
  return acc;
}

void Resampler::convert(std::span<const float> samples, std::size_t begin, std::size_t end,
                        float* out) const {
  const auto length = static_cast<std::int64_t>(samples.size());
  const float* s = samples.data();
  const Tap* taps = taps_.data();
  const std::size_t tap_count = taps_.size();
  // Whole positions whose filter lies inside the input take the precomputed taps; any other
  // output takes the direct sum. Both add the same products in the same order.
  auto interior = [&](double c, std::int64_t& h) {
    if (c != std::floor(c)) return false;
    h = static_cast<std::int64_t>(c);
    return h - half_width_ + 1 >= 0 && h + half_width_ <= length - 1;
  };
  std::size_t j = begin;
  while (j < end) {
    std::int64_t h[kLanes];
    bool lanes = j + kLanes <= end;
    for (std::size_t q = 0; lanes && q < kLanes; ++q) lanes = interior(static_cast<double>(j + q) / r_, h[q]);
    if (lanes) {
      double acc[kLanes] = {0.0, 0.0, 0.0, 0.0};
      const float* base[kLanes];
      for (std::size_t q = 0; q < kLanes; ++q) base[q] = s + h[q];
      for (std::size_t t = 0; t < tap_count; ++t) {
        const double v = taps[t].weight;
        const std::int64_t m = taps[t].offset;
        for (std::size_t q = 0; q < kLanes; ++q) acc[q] += v * static_cast<double>(base[q][m]);
      }
      for (std::size_t q = 0; q < kLanes; ++q) out[j + q - begin] = static_cast<float>(fc_ * acc[q]);
      j += kLanes;
      continue;
    }
    const double c = static_cast<double>(j) / r_;
    std::int64_t hh = 0;
    double acc = 0.0;
    if (interior(c, hh)) {
      for (std::size_t t = 0; t < tap_count; ++t)
        acc += taps[t].weight * static_cast<double>(s[hh + taps[t].offset]);
    } else {
      acc = general_sum(samples, c);
    }
    out[j - begin] = static_cast<float>(fc_ * acc);
    ++j;
  }
}

std::expected<std::vector<std::vector<float>>, std::string> resample_all(
    std::span<const std::span<const float>> signals, std::uint32_t from_rate, std::uint32_t to_rate,
    std::size_t workers) {
  if (from_rate == 0) return std::unexpected(std::string("resample: source rate 0"));
  std::vector<std::vector<float>> out(signals.size());
  if (from_rate == to_rate || to_rate == 0) {
    for (std::size_t i = 0; i < signals.size(); ++i)
      if (to_rate != 0) out[i].assign(signals[i].begin(), signals[i].end());
    return out;
  }
  auto rs = Resampler::make(from_rate, to_rate);
  if (!rs) return std::unexpected(rs.error());
  // The outputs of all signals one after another, cut into ranges for the workers.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < signals.size(); ++i) {
    out[i].resize(signals[i].empty() ? 0 : rs->output_length(signals[i].size()));
    starts.push_back(starts.back() + out[i].size());
  }
  const std::size_t total = starts.back();
  const std::size_t ranges =
      std::clamp<std::size_t>(total / kMinRangeOutputs, 1, std::max<std::size_t>(workers, 1));
  auto body = [&](std::size_t b, std::size_t e) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      const std::size_t lo = std::max(b, starts[i]);
      const std::size_t hi = std::min(e, starts[i + 1]);
      if (lo < hi) rs->convert(signals[i], lo - starts[i], hi - starts[i], out[i].data() + (lo - starts[i]));
    }
  };
  if (ranges <= 1) {
    body(0, total);
  } else {
    run_ranges(total, ranges, kLanes, body);
  }
  return out;
}

std::expected<std::vector<float>, std::string> resample(std::span<const float> samples,
                                                        std::uint32_t from_rate, std::uint32_t to_rate,
                                                        std::size_t workers) {
  const std::span<const float> one[1] = {samples};
  auto out = resample_all(one, from_rate, to_rate, workers);
  if (!out) return std::unexpected(out.error());
  return std::move(out->front());
}

}  // namespace tamrix::stems
