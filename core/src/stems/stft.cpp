#include "stems/stft.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "stems/workers.hpp"

namespace tamrix::stems {
namespace {

constexpr std::uint32_t kSmallFftMaxRate = 24000;
constexpr std::size_t kSmallFft = 1024;
constexpr std::size_t kLargeFft = 2048;
constexpr std::size_t kHopDivisor = 4;
constexpr float kWindowSquareFloor = 1e-9f;
// Frames a worker takes at a time, and frames whose inverse transforms are held at once.
constexpr std::size_t kFramesPerPiece = 128;
constexpr std::size_t kFramesPerStretch = 4096;
// Samples of the overlap-add a worker takes at a time.
constexpr std::size_t kSamplesPerPiece = 1 << 16;

}  // namespace

StftPlan stft_plan(std::uint32_t rate) {
  StftPlan plan;
  plan.n = rate <= kSmallFftMaxRate ? kSmallFft : kLargeFft;
  plan.hop = plan.n / kHopDivisor;
  plan.window.resize(plan.n);
  for (std::size_t l = 0; l < plan.n; ++l) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(l) / static_cast<double>(plan.n);
    plan.window[l] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  plan.forward = dsp::FftPlan::get(plan.n, dsp::FftDirection::forward);
  plan.inverse = dsp::FftPlan::get(plan.n, dsp::FftDirection::inverse);
  return plan;
}

std::size_t stft_frame_count(const StftPlan& plan, std::size_t length) {
  return (length + plan.n) / plan.hop + 1;
}

std::vector<std::complex<float>> stft_frames(const StftPlan& plan, std::span<const float> samples,
                                             std::size_t workers) {
  const std::size_t frames = stft_frame_count(plan, samples.size());
  const std::size_t bins = plan.bins();
  std::vector<std::complex<float>> out(frames * bins);
  const auto length = static_cast<std::int64_t>(samples.size());
  const auto n = static_cast<std::int64_t>(plan.n);
  run_pieces(frames, workers, kFramesPerPiece, [&](std::size_t begin, std::size_t end) {
    dsp::ComplexBuffer buffer(plan.n);
    for (std::size_t t = begin; t < end; ++t) {
      const std::int64_t first = static_cast<std::int64_t>(t * plan.hop) - n;
      for (std::int64_t l = 0; l < n; ++l) {
        const std::int64_t at = first + l;
        const float x = at >= 0 && at < length ? samples[static_cast<std::size_t>(at)] : 0.0f;
        buffer[static_cast<std::size_t>(l)] = {x * plan.window[static_cast<std::size_t>(l)], 0.0f};
      }
      plan.forward->execute(buffer);
      std::copy(buffer.data(), buffer.data() + bins, out.begin() + static_cast<std::ptrdiff_t>(t * bins));
    }
  });
  return out;
}

std::vector<float> istft_overlap_add(const StftPlan& plan, std::span<const std::complex<float>> frames,
                                     std::size_t length, std::size_t workers) {
  const std::size_t n = plan.n;
  const std::size_t bins = plan.bins();
  const std::size_t count = frames.size() / bins;
  std::vector<float> out(length, 0.0f);
  if (count == 0) return out;
  const std::size_t total = n + plan.hop * (count - 1);
  std::vector<float> sum(total, 0.0f);
  std::vector<float> squares(total, 0.0f);
  const float scale = 1.0f / static_cast<float>(n);
  // The windowed inverse frames of a stretch are made on the workers, then added in frame order,
  // so every sample adds the same terms in the same order as one frame at a time.
  const std::size_t stretch = std::min(count, kFramesPerStretch);
  std::vector<float> windowed(stretch * n);
  for (std::size_t first = 0; first < count; first += stretch) {
    const std::size_t last = std::min(count, first + stretch);
    run_pieces(last - first, workers, kFramesPerPiece, [&](std::size_t begin, std::size_t end) {
      dsp::ComplexBuffer buffer(n);
      for (std::size_t k = begin; k < end; ++k) {
        const std::complex<float>* x = frames.data() + (first + k) * bins;
        // The full spectrum of a real frame: conjugate symmetric, real at 0 and n/2.
        buffer[0] = {x[0].real(), 0.0f};
        for (std::size_t b = 1; b < n / 2; ++b) {
          buffer[b] = x[b];
          buffer[n - b] = std::conj(x[b]);
        }
        buffer[n / 2] = {x[n / 2].real(), 0.0f};
        plan.inverse->execute(buffer);
        float* y = windowed.data() + k * n;
        for (std::size_t l = 0; l < n; ++l) y[l] = buffer[l].real() * scale * plan.window[l];
      }
    });
    // The stretch's frames cover samples [first x hop, (last - 1) x hop + n). Those are cut into
    // pieces added up on the workers, each piece taking its frames in frame order: every sample
    // still adds its terms in the order of its frames.
    const std::size_t lo = first * plan.hop;
    const std::size_t hi = (last - 1) * plan.hop + n;
    run_pieces(hi - lo, workers, kSamplesPerPiece, [&](std::size_t begin, std::size_t end) {
      const std::size_t a = lo + begin;
      const std::size_t z = lo + end;
      // The frames that reach into [a, z): f x hop + n > a and f x hop < z.
      const std::size_t f0 = std::max(first, a >= n ? (a - n) / plan.hop + 1 : 0);
      const std::size_t f1 = std::min(last, (z + plan.hop - 1) / plan.hop);
      for (std::size_t f = f0; f < f1; ++f) {
        const std::size_t start = f * plan.hop;
        const std::size_t from = std::max(a, start);
        const std::size_t to = std::min(z, start + n);
        const float* y = windowed.data() + (f - first) * n;
        for (std::size_t p = from; p < to; ++p) {
          const float w = plan.window[p - start];
          sum[p] += y[p - start];
          squares[p] += w * w;
        }
      }
    });
  }
  run_pieces(length, workers, kSamplesPerPiece, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t p = n + i;
      if (p < total && squares[p] > kWindowSquareFloor) out[i] = sum[p] / squares[p];
    }
  });
  return out;
}

}  // namespace tamrix::stems
