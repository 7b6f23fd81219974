#include "analysis/signal/onset_features.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "dsp/stats.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrix::analysis {

namespace {

float log_compress_3(float x) { return std::log(1.0f + 3.0f * x); }

struct EnvelopeBands {
  float lo;
  float hi;
  Compression c;
  float weight;
};

constexpr EnvelopeBands kFullBands{30.0f, 16000.0f, dsp::log_compress_1000, 1.0f};
constexpr EnvelopeBands kKickBands{30.0f, 135.0f, log_compress_3, 1.0f};
constexpr EnvelopeBands kSnareLowBands{150.0f, 330.0f, dsp::log_compress_10, 0.5f};
constexpr EnvelopeBands kSnareHighBands{1200.0f, 6500.0f, dsp::log_compress_10, 1.0f};
constexpr EnvelopeBands kHatBands{7000.0f, 16000.0f, dsp::log_compress_10, 1.0f};

constexpr float kLowBandsMinHz = 30.0f;
constexpr float kLowBandsMaxHz = 150.0f;
constexpr float kHighBandsMinHz = 4000.0f;
constexpr float kHighBandsMaxHz = 16000.0f;
constexpr std::uint64_t kLoudnessHalfWidthHops = 2;
constexpr double kLoudnessFloor = 1e-10;

std::size_t flux_lag(float centre) {
  if (centre < 220.0f) return 8;
  if (centre < 1000.0f) return 5;
  return 3;
}

// out[a] = max(x[a], ..., x[a + w - 1]) for every window inside x (van Herk / Gil-Werman:
// block prefix and suffix maxima, three comparisons per value whatever the width).
// reference[k] = the compressed value (c_*) of whichever of s_here, s_below, s_above is largest
// at k; on ties the band itself, then the one below. Branch-free: the winner is not predictable.
void loudest_neighbour(const float* s_here, const float* s_below, const float* s_above, const float* c_here,
                       const float* c_below, const float* c_above, std::size_t n, float* reference) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) {
    __m128 loudest = _mm_loadu_ps(s_here + k);
    __m128 value = _mm_loadu_ps(c_here + k);
    const __m128 sb = _mm_loadu_ps(s_below + k);
    const __m128 pick_below = _mm_cmpgt_ps(sb, loudest);
    loudest = _mm_or_ps(_mm_and_ps(pick_below, sb), _mm_andnot_ps(pick_below, loudest));
    value = _mm_or_ps(_mm_and_ps(pick_below, _mm_loadu_ps(c_below + k)), _mm_andnot_ps(pick_below, value));
    const __m128 pick_above = _mm_cmpgt_ps(_mm_loadu_ps(s_above + k), loudest);
    value = _mm_or_ps(_mm_and_ps(pick_above, _mm_loadu_ps(c_above + k)), _mm_andnot_ps(pick_above, value));
    _mm_storeu_ps(reference + k, value);
  }
#endif
  for (; k < n; ++k) {
    float loudest = s_here[k];
    float value = c_here[k];
    if (s_below[k] > loudest) {
      loudest = s_below[k];
      value = c_below[k];
    }
    if (s_above[k] > loudest) value = c_above[k];
    reference[k] = value;
  }
}

// envelope[t] += weight * d where d = current[t] - max(0, previous[t]) is positive. Adding +0
// elsewhere leaves the (never negative) envelope unchanged, so the vector path adds everywhere.
void add_positive_flux(const float* current, const float* previous, std::size_t n, float weight,
                       float* envelope) {
  std::size_t t = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 w = _mm_set1_ps(weight);
  for (; t + 4 <= n; t += 4) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(current + t), _mm_max_ps(zero, _mm_loadu_ps(previous + t)));
    const __m128 gain = _mm_and_ps(_mm_cmpgt_ps(d, zero), _mm_mul_ps(w, d));
    _mm_storeu_ps(envelope + t, _mm_add_ps(_mm_loadu_ps(envelope + t), gain));
  }
#endif
  for (; t < n; ++t) {
    const float d = current[t] - std::max(0.0f, previous[t]);
    if (d > 0.0f) envelope[t] += weight * d;
  }
}

struct WindowMax {
  std::vector<float> prefix;
  std::vector<float> suffix;
};

void window_max(const std::vector<float>& x, std::size_t w, std::vector<float>& out, WindowMax& scratch) {
  const std::size_t n = x.size();
  if (w == 0 || n < w) return;
  std::vector<float>& prefix = scratch.prefix;
  std::vector<float>& suffix = scratch.suffix;
  prefix.resize(n);
  suffix.resize(n);
  for (std::size_t start = 0; start < n; start += w) {
    const std::size_t stop = std::min(start + w, n);
    prefix[start] = x[start];
    for (std::size_t i = start + 1; i < stop; ++i) prefix[i] = std::max(prefix[i - 1], x[i]);
    suffix[stop - 1] = x[stop - 1];
    for (std::size_t i = stop - 1; i > start; --i) suffix[i - 1] = std::max(suffix[i], x[i - 1]);
  }
  for (std::size_t a = 0; a + w <= n; ++a) out[a] = std::max(suffix[a], prefix[a + w - 1]);
}

void add_flux(const dsp::BandSpectrogram& spec, std::span<const float> mags, const EnvelopeBands& b,
              std::span<float> envelope) {
  add_band_flux(spec, mags, b.lo, b.hi, b.c, b.weight, envelope);
}

// Compressed rows of the bands below, at and above the current one, each computed once and
// rotated along as the band moves up.
class CompressedRows {
 public:
  CompressedRows(std::size_t frames, Compression c)
      : rows_{std::vector<float>(frames), std::vector<float>(frames), std::vector<float>(frames)}, c_(c) {}
  CompressedRows(const CompressedRows&) = delete;
  CompressedRows& operator=(const CompressedRows&) = delete;

  void compress(const float* s, std::vector<float>& out) const {
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = c_(s[k]);
  }
  std::vector<float>& below() { return rows_[below_]; }
  std::vector<float>& here() { return rows_[(below_ + 1) % 3]; }
  std::vector<float>& above() { return rows_[(below_ + 2) % 3]; }
  void step() { below_ = (below_ + 1) % 3; }

 private:
  std::vector<float> rows_[3];
  Compression c_;
  std::size_t below_ = 0;
};

}  // namespace

void add_band_flux(const dsp::BandSpectrogram& spec, std::span<const float> mags, float lo, float hi,
                   Compression c, float weight, std::span<float> envelope) {
  const std::size_t frames = spec.frames;
  const std::size_t bands = std::min<std::size_t>(spec.bands, spec.centres.size());
  if (frames == 0 || bands == 0 || mags.size() / bands < frames) return;
  const std::size_t n = std::min(frames, envelope.size());
  const auto [first, end] = dsp::band_range(std::span(spec.centres).first(bands), lo, hi);
  if (first >= end) return;

  auto row = [&](std::size_t b) { return mags.data() + b * frames; };
  CompressedRows rows(frames, c);
  if (first > 0) rows.compress(row(first - 1), rows.below());
  rows.compress(row(first), rows.here());

  std::vector<float> reference(frames);
  std::vector<float> window(frames);
  WindowMax scratch;
  for (std::size_t b = first; b < end; ++b) {
    const bool has_below = b > 0;
    const bool has_above = b + 1 < bands;
    if (has_above) rows.compress(row(b + 1), rows.above());

    // Reference: c(max of the band and its neighbours), which is the already compressed value
    // of whichever band holds that maximum, so no further logarithm is needed.
    // A missing neighbour stands in as the band itself, which never wins the comparison.
    const float* s_here = row(b);
    const float* s_below = has_below ? row(b - 1) : s_here;
    const float* s_above = has_above ? row(b + 1) : s_here;
    const float* c_below = has_below ? rows.below().data() : rows.here().data();
    const float* c_above = has_above ? rows.above().data() : rows.here().data();
    loudest_neighbour(s_here, s_below, s_above, rows.here().data(), c_below, c_above, frames,
                      reference.data());

    const std::size_t lag = flux_lag(spec.centres[b]);
    window_max(reference, lag + 1, window, scratch);
    if (n > lag + 2) {
      add_positive_flux(rows.here().data() + lag + 2, window.data(), n - lag - 2, weight,
                        envelope.data() + lag + 2);
    }
    rows.step();
  }
}

void normalise_envelope(std::vector<float>& envelope) {
  if (envelope.empty()) return;
  const float scale = std::max(dsp::quantile(envelope, kEnvelopeQuantile), kEnvelopeFloor);
  for (float& v : envelope) v /= scale;
}

std::vector<float> loudness_db(std::span<const float> samples, std::uint64_t hop, std::uint64_t frames) {
  hop = std::max<std::uint64_t>(hop, 1);
  const std::size_t len = samples.size();
  // Running sums of squares are needed only at multiples of the hop and at the end, since
  // every window starts and ends on one of those.
  std::vector<double> at_hops;
  at_hops.reserve(len / hop + 1);
  double sum = 0.0;
  for (std::size_t j = 0;;) {
    at_hops.push_back(sum);  // j is a multiple of the hop here
    if (j == len) break;
    const std::size_t stop = len - j > hop ? j + hop : len;
    for (; j < stop; ++j) {
      const double v = samples[j];
      sum += v * v;
    }
    if (j == len && len % hop != 0) break;
  }
  const double total = sum;
  auto prefix = [&](std::uint64_t index) {
    return index == len ? total : at_hops[static_cast<std::size_t>(index / hop)];
  };

  std::vector<float> out(frames, kSilenceDb);
  const std::uint64_t reach = kLoudnessHalfWidthHops * hop;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const std::uint64_t centre = i * hop;
    const std::uint64_t start = centre > reach ? centre - reach : 0;
    const std::uint64_t end = std::min<std::uint64_t>(centre + reach, len);
    if (end <= start) continue;
    const double mean = (prefix(end) - prefix(start)) / static_cast<double>(end - start);
    out[i] = static_cast<float>(10.0 * std::log10(mean + kLoudnessFloor));
  }
  return out;
}

float loudest_db(std::span<const float> loud_db) {
  float top = -200.0f;
  for (const float v : loud_db) top = std::max(top, v);
  return top;
}

std::optional<MusicFrames> music_frames(std::span<const float> loud_db) {
  const float floor = loudest_db(loud_db) - kMusicRangeDb;
  const auto loud = [floor](float v) { return v > floor; };
  const auto first = std::find_if(loud_db.begin(), loud_db.end(), loud);
  if (first == loud_db.end()) return std::nullopt;
  const auto last = std::find_if(loud_db.rbegin(), loud_db.rend(), loud);
  return MusicFrames{static_cast<std::size_t>(first - loud_db.begin()),
                     static_cast<std::size_t>(loud_db.rend() - last) - 1};
}

OnsetFeatures onset_features(const dsp::BandSpectrogram& spec, std::span<const float> perc,
                             std::span<const float> samples, std::uint64_t hop, const dsp::Tasks& tasks) {
  const std::size_t frames = spec.frames;
  OnsetFeatures f;
  // Each curve is worked out on its own, so the curves go to the workers; the snare envelope's
  // two band groups are added in their order within one task.
  const auto envelope = [&](std::vector<float>& out, std::span<const float> mags,
                            std::initializer_list<const EnvelopeBands*> groups) {
    out.assign(frames, 0.0f);
    for (const EnvelopeBands* b : groups) add_flux(spec, mags, *b, out);
    normalise_envelope(out);
  };
  dsp::run_tasks(tasks, 6, [&](std::size_t task) {
    switch (task) {
      case 0:
        envelope(f.full, spec.mags, {&kFullBands});
        break;
      case 1:
        envelope(f.kick, perc, {&kKickBands});
        break;
      case 2:
        envelope(f.snare, perc, {&kSnareLowBands, &kSnareHighBands});
        break;
      case 3:
        envelope(f.hat, perc, {&kHatBands});
        break;
      case 4:
        f.loud_db = loudness_db(samples, hop, frames);
        break;
      default: {
        f.low_energy.assign(frames, 0.0f);
        const auto [low_first, low_end] = dsp::band_range(spec.centres, kLowBandsMinHz, kLowBandsMaxHz);
        if (frames > 0 && spec.mags.size() >= low_end * frames) {
          for (std::size_t b = low_first; b < low_end; ++b) {
            const float* s = spec.mags.data() + b * frames;
            for (std::size_t i = 0; i < frames; ++i) f.low_energy[i] += s[i] * s[i];
          }
        }
        f.low_log = dsp::band_mean_log(spec, frames, kLowBandsMinHz, kLowBandsMaxHz);
        f.high_log = dsp::band_mean_log(spec, frames, kHighBandsMinHz, kHighBandsMaxHz);
        break;
      }
    }
  });
  return f;
}

}  // namespace tamrix::analysis
