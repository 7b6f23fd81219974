/*
 * Cuts a signal into windowed frames, transforms each one and condenses its bins into one RMS
 * value per log-spaced band. band_spectrogram prepares what all frames share (bands, window,
 * scale, bin ranges) and sizes the output, then run_ranges hands runs of frames to frame_range,
 * which fills in their values. band_range and band_mean_log read the finished result and depend on
 * ascending centres and on the band-major layout.
 */
#include "dsp/band_spectrogram.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/fft.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrix::dsp {

namespace {

constexpr float kTwoPi = 6.2831855f;

using Band = SpectrogramBand;

// Rounds to the nearest bin. The negated test also catches NaN, whose conversion to an integer
// would be undefined.
std::size_t edge_bin(float edge, float bin_width) {
  const float b = std::round(edge / bin_width);
  if (!(b > 0.0f)) return 0;
  return static_cast<std::size_t>(b);
}

// Edges fmin, fmin q, fmin q^2, ... below fmax', then fmax'; bands close at the first edge
// whose bin lies above the current lower edge's bin.
std::vector<Band> make_bands(float fmin, float fmax_limited, float bands_per_octave, float bin_width) {
  std::vector<float> edges;
  const float q = std::pow(2.0f, 1.0f / bands_per_octave);
  // Parameters that cannot make a rising series of edges give no bands.
  if (fmin < fmax_limited && fmin > 0.0f && q > 1.0f && std::isfinite(fmin)) {
    for (float e = fmin; e < fmax_limited;) {
      edges.push_back(e);
      const float next = e * q;
      // When q is so close to 1 that e * q rounds back to e, the series would never reach
      // fmax_limited and the loop would not end.
      if (!(next > e)) break;
      e = next;
    }
  }
  if (edges.empty()) return {};
  edges.push_back(fmax_limited);

  std::vector<Band> bands;
  float lower = edges[0];
  std::size_t lower_bin = edge_bin(lower, bin_width);
  for (std::size_t k = 1; k < edges.size(); ++k) {
    const std::size_t bin = edge_bin(edges[k], bin_width);
    // With 10 Hz bins, fmin 20 and 4 bands per octave, the edges 20, 23.8 and 28.3 fall in bins 2,
    // 2 and 3. The second edge closes nothing, so the first band is [2, 3) with centre sqrt(20 *
    // 28.3), about 23.8. Bands therefore touch without overlapping, and a last edge still in the
    // lower edge's bin adds no band.
    if (bin > lower_bin) {
      bands.push_back({lower_bin, bin, std::sqrt(lower * edges[k])});
      lower = edges[k];
      lower_bin = bin;
    }
  }
  return bands;
}

// buffer[j] = (x[j] w[j], 0). Four at a time with SSE2: the same single multiplications.
void fill_windowed(const float* x, const float* w, std::size_t n, std::complex<float>* buffer) {
  std::size_t j = 0;
#if defined(__SSE2__)
  float* out = reinterpret_cast<float*>(buffer);
  const __m128 zero = _mm_setzero_ps();
  for (; j + 4 <= n; j += 4) {
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(w + j));
    // Interleaving with zeros turns v0 v1 v2 v3 into v0 0 v1 0 and v2 0 v3 0, the real and
    // imaginary order that std::complex<float> guarantees in memory.
    _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(v, zero));
    _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(v, zero));
  }
#endif
  for (; j < n; ++j) buffer[j] = {x[j] * w[j], 0.0f};
}

// amplitude[k] = scale * sqrt(re^2 + im^2). SSE2 square roots are correctly rounded, like the
// scalar ones, so both paths give the same values.
void amplitudes(const std::complex<float>* bins, std::size_t n, float scale, float* amplitude) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const float* in = reinterpret_cast<const float*>(bins);
  const __m128 factor = _mm_set1_ps(scale);
  for (; k + 4 <= n; k += 4) {
    const __m128 a = _mm_loadu_ps(in + 2 * k);
    const __m128 b = _mm_loadu_ps(in + 2 * k + 4);
    // a holds r0 i0 r1 i1 and b holds r2 i2 r3 i3; the even slots give the four real parts and the
    // odd slots the four imaginary parts.
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    _mm_storeu_ps(amplitude + k, _mm_mul_ps(factor, _mm_sqrt_ps(power)));
  }
#endif
  for (; k < n; ++k) {
    const float re = bins[k].real();
    const float im = bins[k].imag();
    amplitude[k] = scale * std::sqrt(re * re + im * im);
  }
}

// Fills frames [begin, end) of every band. Calls may run side by side because each has its own
// buffers and writes only its own frames, so spec.mags must have its full size beforehand and must
// not be resized meanwhile.
void frame_range(std::span<const float> samples, std::int64_t signed_len, std::uint64_t hop,
                 std::uint64_t n_fft, const FftPlan& plan, const std::vector<float>& window, float scale,
                 const std::vector<std::pair<std::size_t, std::size_t>>& bin_ranges, std::size_t bins_needed,
                 float compression, std::size_t begin, std::size_t end, BandSpectrogram& spec) {
  ComplexBuffer buffer(n_fft);
  ComplexBuffer bins(n_fft);
  std::vector<float> amplitude(bins_needed);
  const std::size_t frames = spec.frames;
  for (std::size_t k = begin; k < end; ++k) {
    // Signed, because early frames start before the signal: with hop 441 and n_fft 4096, frame 0
    // starts at -2048 and frame 5, at 157, is the first to start inside it.
    const std::int64_t first = static_cast<std::int64_t>(k * hop) - static_cast<std::int64_t>(n_fft / 2);
    if (first >= 0 && first + static_cast<std::int64_t>(n_fft) <= signed_len) {
      fill_windowed(samples.data() + first, window.data(), n_fft, buffer.data());
    } else {
      // Frames reaching over either end take zeros for the absent samples, so no read leaves the
      // signal.
      for (std::size_t j = 0; j < n_fft; ++j) {
        const std::int64_t at = first + static_cast<std::int64_t>(j);
        const float v = at >= 0 && at < signed_len ? samples[static_cast<std::size_t>(at)] : 0.0f;
        buffer[j] = {v * window[j], 0.0f};
      }
    }
    plan.execute(buffer, bins);
    amplitudes(bins.data(), bins_needed, scale, amplitude.data());
    for (std::size_t b = 0; b < bin_ranges.size(); ++b) {
      const auto [lo, hi] = bin_ranges[b];
      float sum = 0.0f;
      for (std::size_t bin = lo; bin < hi; ++bin) sum += amplitude[bin] * amplitude[bin];
      // hi - lo is at least 1 because the caller widens empty ranges. Dividing by the width keeps
      // wide and narrow bands comparable.
      float value = std::sqrt(sum / static_cast<float>(hi - lo));
      if (compression > 0.0f) value = std::log(1.0f + compression * value);
      spec.mags[b * frames + k] = value;
    }
  }
}

}  // namespace

std::vector<SpectrogramBand> spectrogram_bands(std::uint32_t sample_rate, std::uint64_t n_fft, float fmin,
                                               float fmax, float bands_per_octave) {
  if (n_fft == 0) return {};
  sample_rate = std::max<std::uint32_t>(sample_rate, 1);
  const float bin_width = static_cast<float>(sample_rate) / static_cast<float>(n_fft);
  // Stays one bin below half the sample rate. For n_fft 1 or 2 this limit is not positive, so no
  // band results.
  const float nyquist_limit = static_cast<float>(sample_rate) / 2.0f - bin_width;
  const float fmax_limited = std::min(fmax, nyquist_limit);
  return make_bands(fmin, fmax_limited, bands_per_octave, bin_width);
}

BandSpectrogram band_spectrogram(std::span<const float> samples, std::uint32_t sample_rate, std::uint64_t hop,
                                 std::uint64_t n_fft, float fmin, float fmax, float bands_per_octave,
                                 float compression, const Tasks& tasks) {
  hop = std::max<std::uint64_t>(hop, 1);
  sample_rate = std::max<std::uint32_t>(sample_rate, 1);
  const std::size_t len = samples.size();
  BandSpectrogram spec;
  // 1000 samples with hop 441 give 3 frames, centred on samples 0, 441 and 882.
  spec.frames = len == 0 ? 0 : len / hop + 1;
  spec.frame_dur = static_cast<double>(hop) / static_cast<double>(sample_rate);
  spec.start = 0.0;

  const std::vector<Band> bands = spectrogram_bands(sample_rate, n_fft, fmin, fmax, bands_per_octave);
  spec.bands = bands.size();
  spec.centres.reserve(bands.size());
  for (const Band& b : bands) spec.centres.push_back(b.centre);
  // Zeroed in full here, so the early returns below still leave a consistent result. Without
  // frames it holds one zero per band.
  spec.mags.assign(bands.size() * std::max<std::uint64_t>(spec.frames, 1), 0.0f);
  if (bands.empty() || spec.frames == 0) return spec;

  const FftPlan* plan = FftPlan::get(n_fft, FftDirection::forward, FftPlacement::out_of_place);
  if (plan == nullptr) return spec;

  std::vector<float> window(n_fft);
  float window_sum = 0.0f;
  for (std::size_t j = 0; j < n_fft; ++j) {
    // Dividing by n_fft rather than n_fft - 1 gives the periodic form of the window.
    window[j] = 0.5f - 0.5f * std::cos(kTwoPi * static_cast<float>(j) / static_cast<float>(n_fft));
    window_sum += window[j];
  }
  // A real sine splits evenly between a positive and a negative frequency, so its peak bin is half
  // the amplitude times the window sum. For n_fft 4096 the sum is about 2048 and the scale about
  // 1/1024.
  const float scale = 2.0f / window_sum;

  // Bins each band reads, clipped to 0 ... n_fft / 2 and never empty.
  const std::size_t half = n_fft / 2;
  std::vector<std::pair<std::size_t, std::size_t>> bin_ranges;
  std::size_t bins_needed = 0;
  for (const Band& b : bands) {
    const std::size_t lo = std::min(b.lo, half);
    const std::size_t hi = std::max(std::min(b.hi, half + 1), lo + 1);
    bin_ranges.emplace_back(lo, hi);
    // The highest bin any band reads sets how many amplitudes each frame computes; those above it
    // are skipped.
    bins_needed = std::max(bins_needed, hi);
  }

  const std::size_t frames = spec.frames;
  const auto signed_len = static_cast<std::int64_t>(len);
  // Each frame is computed on its own, so runs of frames (whole cache lines of each band row)
  // go to the workers, each with buffers of its own.
  constexpr std::size_t kFrameAlign = 16;
  // The lambda holds references to locals, so every run must have finished before this function
  // returns.
  run_ranges(tasks, frames, kFrameAlign, [&](std::size_t begin, std::size_t end) {
    frame_range(samples, signed_len, hop, n_fft, *plan, window, scale, bin_ranges, bins_needed, compression,
                begin, end, spec);
  });
  return spec;
}

std::pair<std::size_t, std::size_t> band_range(std::span<const float> centres, float lo, float hi) {
  const std::size_t n = centres.size();
  std::size_t first = n;
  for (std::size_t b = 0; b < n; ++b) {
    if (centres[b] >= lo) {
      first = b;
      break;
    }
  }
  std::size_t end = n;
  for (std::size_t b = 0; b < n; ++b) {
    if (centres[b] > hi) {
      end = b;
      break;
    }
  }
  // For centres 50, 100, 200 and 400, the limits 80 and 250 give [1, 3). If lo exceeds hi, end
  // could fall below first; raising it yields an empty run instead.
  return {first, std::max(first, end)};
}

// The logarithm is applied to the stored values as they are, so a spectrogram built with
// compression > 0 is compressed twice.
std::vector<float> band_mean_log(const BandSpectrogram& spec, std::uint64_t n, float lo, float hi) {
  std::vector<float> out(n, 0.0f);
  const auto [first, end] = band_range(spec.centres, lo, hi);
  const std::size_t frames = spec.frames;
  if (first >= end || frames == 0 || spec.mags.size() < end * frames) return out;
  const auto count = static_cast<float>(end - first);
  // Entries past the last frame stay 0 when n exceeds the frame count.
  const std::size_t measured = std::min<std::uint64_t>(n, frames);
  // Band by band for memory order; each frame's sum still runs in band order.
  for (std::size_t b = first; b < end; ++b) {
    const float* row = spec.mags.data() + b * frames;
    for (std::size_t i = 0; i < measured; ++i) out[i] += log_compress_1000(row[i]);
  }
  for (std::size_t i = 0; i < measured; ++i) out[i] /= count;
  return out;
}

}  // namespace tamrix::dsp
