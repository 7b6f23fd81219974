#include "stems/resample.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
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
// The workers take the outputs in pieces of this many as they become free (a multiple of the
// lanes, so every piece but the last of a signal fills them).
constexpr std::size_t kPieceOutputs = 16 * kMinRangeOutputs;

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

// The sums of four outputs side by side are built twice, for AVX2 and for the baseline, and the
// processor's best picked when the program loads. Neither build contracts a multiplication and an
// addition into one (no FMA), so each lane does the very same arithmetic as one output on its own.
#define TAMRIX_WIDE_CLONES __attribute__((target_clones("avx2", "default")))

// Four doubles side by side, and the masks their comparisons give. GCC lowers such vectors to
// the instructions of the function they are written in, so they stay inside the built-twice
// functions below.
using Wide = double __attribute__((vector_size(kLanes * sizeof(double))));
using WideMask = std::int64_t __attribute__((vector_size(kLanes * sizeof(std::int64_t))));
using WideSteps = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

// acc[q] = the sum over the taps, in their order, of weight x base[q][offset].
TAMRIX_WIDE_CLONES void tap_lanes(const float* const* base, const std::int64_t* offsets,
                                  const double* weights, std::size_t count, double* acc) {
  Wide sum = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t t = 0; t < count; ++t) {
    const std::int64_t m = offsets[t];
    const Wide x = {static_cast<double>(base[0][m]), static_cast<double>(base[1][m]),
                    static_cast<double>(base[2][m]), static_cast<double>(base[3][m])};
    sum += weights[t] * x;
  }
  for (std::size_t q = 0; q < kLanes; ++q) acc[q] = sum[q];
}

// acc[q] = the direct sum at position c[q] over the `taps` input samples from first[q], as the
// scalar sum adds it: each tap's filter value read from the table at |fc x (c - k)| table steps,
// the taps past the table's end or of weight 0 skipped. Here a skipped tap adds +0 instead: a sum
// that starts at +0 is never -0, and adding +0 to any other value leaves it as it is.
TAMRIX_WIDE_CLONES void direct_lanes(const float* s, const double* c, const std::int64_t* first,
                                     std::int64_t taps, double fc, const double* table, double* acc) {
  const Wide position = {c[0], c[1], c[2], c[3]};
  Wide k = {static_cast<double>(first[0]), static_cast<double>(first[1]), static_cast<double>(first[2]),
            static_cast<double>(first[3])};
  const WideMask magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  const Wide zero = {0.0, 0.0, 0.0, 0.0};
  Wide sum = zero;
  for (std::int64_t t = 0; t < taps; ++t) {
    const Wide y = fc * (position - k);
    WideMask bits;
    std::memcpy(&bits, &y, sizeof bits);
    bits &= magnitude;  // |y|: the sign bit cleared
    Wide x;
    std::memcpy(&x, &bits, sizeof x);
    x *= static_cast<double>(kSincTableSteps);
    // x >= 0 and far below 2^31: truncation is the floor, and it is below the last step
    // exactly when x is.
    const WideSteps step = __builtin_convertvector(x, WideSteps);
    const WideMask inside = x < static_cast<double>(kLastStep);
    std::size_t at[kLanes];
    for (std::size_t q = 0; q < kLanes; ++q) at[q] = inside[q] ? static_cast<std::size_t>(step[q]) : 0;
    const Wide low = {table[at[0]], table[at[1]], table[at[2]], table[at[3]]};
    const Wide high = {table[at[0] + 1], table[at[1] + 1], table[at[2] + 1], table[at[3] + 1]};
    const Wide phi = x - __builtin_convertvector(step, Wide);
    const Wide v = (1.0 - phi) * low + phi * high;
    const Wide sample = {static_cast<double>(s[first[0] + t]), static_cast<double>(s[first[1] + t]),
                         static_cast<double>(s[first[2] + t]), static_cast<double>(s[first[3] + t])};
    sum += (inside & (v != zero)) ? v * sample : zero;
    k += 1.0;
  }
  for (std::size_t q = 0; q < kLanes; ++q) acc[q] = sum[q];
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

std::size_t Resampler::outputs_before(std::size_t input_ready, std::size_t input_length) const {
  if (input_ready >= input_length) return input_length == 0 ? 0 : output_length(input_length);
  return outputs_known(input_ready);
}

std::size_t Resampler::outputs_known(std::size_t input_ready) const {
  // Output j reads up to input floor(j / r) + half width (at most the last); the positions
  // grow with j, so the outputs that qualify come first. Each lies below
  // r x (input_ready - half width + 1), more than one below r x input_ready (r x the half width
  // is above 32 for every pair of rates), so all of them lie before round(r x input_ready).
  const auto reads_before = [&](std::size_t j) {
    const auto h = static_cast<std::int64_t>(std::floor(static_cast<double>(j) / r_));
    return h + half_width_ < static_cast<std::int64_t>(input_ready);
  };
  std::size_t low = 0;
  std::size_t high = output_length(input_ready);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (reads_before(mid))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void Resampler::whole_position_taps() {
  // At a whole position c = h, tap k sits at c - k = -(k - h), exactly, whatever h is: its
  // weight is the one the direct sum computes there. Taps the direct sum skips (past the
  // table's end, or of weight 0) are left out, the rest kept in the order it adds them.
  for (std::int64_t m = 1 - half_width_; m <= half_width_; ++m) {
    const double x = std::abs(fc_ * -static_cast<double>(m)) * kSincTableSteps;
    bool inside = false;
    const double v = filter_at(*table_, x, inside);
    if (inside && v != 0.0) {
      tap_offsets_.push_back(m);
      tap_weights_.push_back(v);
    }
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
  const std::int64_t* offsets = tap_offsets_.data();
  const double* weights = tap_weights_.data();
  const std::size_t tap_count = tap_offsets_.size();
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
    double acc[kLanes];
    if (lanes) {
      const float* base[kLanes];
      for (std::size_t q = 0; q < kLanes; ++q) base[q] = s + h[q];
      tap_lanes(base, offsets, weights, tap_count, acc);
      for (std::size_t q = 0; q < kLanes; ++q) out[j + q - begin] = static_cast<float>(fc_ * acc[q]);
      j += kLanes;
      continue;
    }
    // Four outputs whose filters all lie inside the input (whole positions among them or not:
    // at a whole position the direct sum adds the very terms of the precomputed taps).
    if (j + kLanes <= end) {
      double c[kLanes];
      std::int64_t first[kLanes];
      bool inside = true;
      for (std::size_t q = 0; inside && q < kLanes; ++q) {
        c[q] = static_cast<double>(j + q) / r_;
        const auto hq = static_cast<std::int64_t>(std::floor(c[q]));
        first[q] = hq - half_width_ + 1;
        inside = first[q] >= 0 && hq + half_width_ <= length - 1;
      }
      if (inside) {
        direct_lanes(s, c, first, 2 * half_width_, fc_, table_->data(), acc);
        for (std::size_t q = 0; q < kLanes; ++q) out[j + q - begin] = static_cast<float>(fc_ * acc[q]);
        j += kLanes;
        continue;
      }
    }
    const double c = static_cast<double>(j) / r_;
    std::int64_t hh = 0;
    acc[0] = 0.0;
    if (interior(c, hh)) {
      for (std::size_t t = 0; t < tap_count; ++t)
        acc[0] += weights[t] * static_cast<double>(s[hh + offsets[t]]);
    } else {
      acc[0] = general_sum(samples, c);
    }
    out[j - begin] = static_cast<float>(fc_ * acc[0]);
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
    run_pieces(total, ranges, kPieceOutputs, body);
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
