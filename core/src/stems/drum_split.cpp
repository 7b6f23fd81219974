#include "stems/drum_split.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>

#include "stems/stft.hpp"
#include "stems/workers.hpp"

namespace tamrix::stems {
namespace {

// Floors that keep every quotient finite.
constexpr float kEps = 1e-10f;
constexpr float kTemplateFloor = 1e-12f;
constexpr float kTemplateOffset = 1e-6f;
constexpr float kTemplateJitter = 0.1f;
// Each activation starts at this share of the mean frame magnitude.
constexpr double kStartShare = 0.05;

// Frames are summed in blocks of this many, and the block sums added in block order, so the
// totals do not depend on how the frames were shared out among the workers.
constexpr std::size_t kSumBlockFrames = 64;
// The workers take the frames in pieces of this many as they become free: whole blocks.
constexpr std::size_t kPieceFrames = 2 * kSumBlockFrames;
// Samples or spectrum values a worker takes at a time in the element-wise passes.
constexpr std::size_t kPieceValues = 1 << 18;

// Template draws: a 64-bit linear congruential generator from a fixed seed.
constexpr std::uint64_t kDrawMultiplier = 6364136223846793005ull;
constexpr std::uint64_t kDrawIncrement = 1442695040888963407ull;
constexpr std::uint64_t kDrawSeed = 0x2C6E93A1ull;

// Natural logarithms of the shape centres (Hz).
constexpr float kLn60 = 4.0943446f;
constexpr float kLn200 = 5.2983174f;
constexpr float kLn1000 = 6.9077554f;
constexpr float kLn3000 = 8.006368f;
constexpr float kLn6000 = 8.699514f;
constexpr float kLn9000 = 9.1049795f;
constexpr float kMinShapeFreq = 10.0f;
constexpr float kKickGateBelow = 4000.0f;
constexpr float kHatGateAbove = 1500.0f;

// Onsets: the loudness curve of a band is ln(1 + 100 x its magnitude sum).
constexpr float kOnsetGain = 100.0f;
constexpr float kPeakShare = 0.25f;
constexpr std::size_t kMinPeakGap = 4;
constexpr float kDecaySpan = 6.0f;  // an onset feeds 6 decay times of frames

enum Group : std::size_t { kKickGroup = 0, kSnareGroup = 1, kHatGroup = 2 };

class TemplateDraws {
 public:
  float next() {
    state_ = state_ * kDrawMultiplier + kDrawIncrement;
    return static_cast<float>(state_ >> 40) / 16777216.0f;  // the top 24 bits as [0, 1)
  }

 private:
  std::uint64_t state_ = kDrawSeed;
};

struct Shapes {
  std::array<std::vector<float>, kTemplateGroups> prior;
  std::array<std::vector<float>, kTemplateGroups> gate;
  std::vector<float> freq;
};

Shapes shapes(std::uint32_t rate, std::size_t n) {
  const std::size_t bins = n / 2 + 1;
  Shapes s;
  s.freq.resize(bins);
  for (auto& p : s.prior) p.resize(bins);
  for (auto& g : s.gate) g.resize(bins);
  for (std::size_t b = 0; b < bins; ++b) {
    const auto f = static_cast<float>(static_cast<double>(b) * rate / static_cast<double>(n));
    const float l = std::log(std::max(f, kMinShapeFreq));
    const auto bell = [l](float ln_mu, float sigma) {
      const float z = (l - ln_mu) / sigma;
      return std::exp(-0.5f * z * z);
    };
    const auto rise = [](float e) { return 1.0f / (1.0f + std::exp(e)); };
    s.freq[b] = f;
    s.prior[kKickGroup][b] = bell(kLn60, 0.45f) + 0.02f * bell(kLn3000, 0.6f);
    s.prior[kSnareGroup][b] = 0.6f * bell(kLn200, 0.35f) +
                              0.5f * rise((l - kLn1000) / -0.3f) * (1.0f - rise((l - kLn9000) / -0.4f));
    s.prior[kHatGroup][b] = rise((l - kLn6000) * -4.0f);
    s.gate[kKickGroup][b] = f < kKickGateBelow ? 1.0f : 0.0f;
    s.gate[kSnareGroup][b] = 1.0f;
    s.gate[kHatGroup][b] = f > kHatGateAbove ? 1.0f : 0.0f;
  }
  return s;
}

// The factorisation's two passes over the frames, where the split spends nearly all its time, are
// also built for AVX2 and the processor's best picked when the program loads. Without FMA in
// either build, the wider registers do the very same multiplications and additions per lane, so
// every build gives the same values.
#define TAMRIX_WIDE_CLONES __attribute__((target_clones("avx2", "default")))

// Eight floats side by side: the factorisation's loops over bins work on eight bins at a time,
// each lane doing exactly what one bin's scalar arithmetic would. GCC lowers such vectors to the
// instructions of the function they are written in, before inlining: they are only used inside
// the functions built for AVX2, never passed to or returned from a helper.
using Lanes = float __attribute__((vector_size(8 * sizeof(float))));
constexpr std::size_t kLaneCount = 8;

// The factorisation's working data: V frame by frame, W template by template, H frame by frame.
struct Factors {
  std::size_t bins = 0;
  std::size_t frames = 0;
  std::vector<float> v;  // frames x bins
  std::vector<float> w;  // kTemplates x bins
  std::vector<float> h;  // frames x kTemplates

  const float* v_frame(std::size_t t) const { return v.data() + t * bins; }
  float* h_frame(std::size_t t) { return h.data() + t * kTemplates; }
  const float* h_frame(std::size_t t) const { return h.data() + t * kTemplates; }
  float* w_row(std::size_t i) { return w.data() + i * bins; }
  const float* w_row(std::size_t i) const { return w.data() + i * bins; }

  // q[b] = V[t][b] / (1e-10 + sum over templates of W_i[b] H_t[i]), the templates added in
  // their order.
  float quotient_at(std::size_t t, std::size_t b) const {
    const float* ht = h_frame(t);
    float sum = 0.0f;
    for (std::size_t i = 0; i < kTemplates; ++i) sum += w_row(i)[b] * ht[i];
    return v_frame(t)[b] / (kEps + sum);
  }
};

void init_templates(Factors& f, const Shapes& s) {
  TemplateDraws draws;
  f.w.assign(kTemplates * f.bins, 0.0f);
  for (std::size_t i = 0; i < kTemplates; ++i) {
    const std::size_t g = i / kTemplatesPerGroup;
    float* wi = f.w_row(i);
    for (std::size_t b = 0; b < f.bins; ++b) {
      const float u = draws.next();
      wi[b] =
          ((1.0f + kTemplateJitter * u) * s.prior[g][b] + kTemplateOffset) * s.gate[g][b] + kTemplateFloor;
    }
    double sum = 0.0;
    for (std::size_t b = 0; b < f.bins; ++b) sum += wi[b];
    const auto total = static_cast<float>(sum);
    for (std::size_t b = 0; b < f.bins; ++b) wi[b] /= total;
  }
}

struct OnsetBand {
  float low;
  float high;
  float tau;  // decay in frames
};

void init_activations(Factors& f, const Shapes& s, std::uint32_t rate) {
  const std::size_t frames = f.frames;
  std::vector<float> frame_total(frames);
  double all = 0.0;
  for (std::size_t t = 0; t < frames; ++t) {
    double sum = 0.0;
    const float* vt = f.v_frame(t);
    for (std::size_t b = 0; b < f.bins; ++b) sum += vt[b];
    frame_total[t] = static_cast<float>(sum);
    all += sum;
  }
  f.h.assign(frames * kTemplates, static_cast<float>(kStartShare * all / static_cast<double>(frames)));

  const float nyquist = static_cast<float>(rate) / 2.0f;
  const std::array<OnsetBand, kTemplateGroups> bands{{
      {30.0f, 150.0f, 8.0f},
      {150.0f, 400.0f, 6.0f},
      {std::min(0.6f * nyquist, 7000.0f), std::min(0.98f * nyquist, 16000.0f), 3.0f},
  }};
  std::vector<float> e(frames);
  std::vector<float> d(frames);
  for (std::size_t g = 0; g < kTemplateGroups; ++g) {
    const OnsetBand& band = bands[g];
    std::size_t lo = f.bins;
    std::size_t hi = 0;
    for (std::size_t b = 0; b < f.bins; ++b) {
      if (s.freq[b] >= band.low && s.freq[b] < band.high) {
        lo = std::min(lo, b);
        hi = b + 1;
      }
    }
    if (lo >= hi) continue;
    for (std::size_t t = 0; t < frames; ++t) {
      const float* vt = f.v_frame(t);
      float sum = 0.0f;
      for (std::size_t b = lo; b < hi; ++b) sum += vt[b];
      e[t] = std::log(1.0f + kOnsetGain * sum);
    }
    d[0] = 0.0f;
    float largest = 0.0f;
    for (std::size_t t = 1; t < frames; ++t) {
      d[t] = std::max(e[t] - e[t - 1], 0.0f);
      largest = std::max(largest, d[t]);
    }
    const float norm = largest + kEps;
    bool taken = false;
    std::size_t last = 0;
    for (std::size_t m = 1; m + 1 < frames; ++m) {
      if (!(d[m] / norm > kPeakShare && d[m] >= d[m - 1] && d[m] > d[m + 1])) continue;
      if (taken && m - last < kMinPeakGap) continue;
      taken = true;
      last = m;
      const std::size_t span = std::min(static_cast<std::size_t>(kDecaySpan * band.tau), frames - m);
      double sum = 0.0;
      for (std::size_t k = 0; k < span; ++k) sum += frame_total[m + k];
      const auto level = static_cast<float>(sum / static_cast<double>(span));
      for (std::size_t k = 0; k < span; ++k) {
        const float add = std::exp(-static_cast<float>(k) / band.tau) * level;
        float* hk = f.h_frame(m + k);
        for (std::size_t j = 0; j < kTemplatesPerGroup; ++j) hk[g * kTemplatesPerGroup + j] += add;
      }
    }
  }
}

// The quotients of the eight bins from b of frame t into q, as quotient_at gives each. Written
// out where it is used (a macro, not a function), so the vectors stay in the caller's build.
#define TAMRIX_QUOTIENT_LANES(f, t, b, q)               \
  do {                                                  \
    const float* ht_ = (f).h_frame(t);                  \
    Lanes sum_ = Lanes{} + 0.0f;                        \
    for (std::size_t i_ = 0; i_ < kTemplates; ++i_) {   \
      Lanes w_;                                         \
      std::memcpy(&w_, (f).w_row(i_) + (b), sizeof w_); \
      sum_ += w_ * ht_[i_];                             \
    }                                                   \
    Lanes v_;                                           \
    std::memcpy(&v_, (f).v_frame(t) + (b), sizeof v_);  \
    (q) = v_ / (kEps + sum_);                           \
  } while (false)

// One pass over the activations of a frame range, W held fixed: H_t[i] times the dot product of
// W_i and the frame's quotient (eight running sums as the bins come, combined in a fixed order,
// then the last bins), over the sum of W_i.
TAMRIX_WIDE_CLONES void update_activations(Factors& f, const std::array<float, kTemplates>& w_sums,
                                           std::size_t begin, std::size_t end) {
  const std::size_t whole = f.bins / kLaneCount * kLaneCount;
  for (std::size_t t = begin; t < end; ++t) {
    Lanes lanes[kTemplates];
    for (Lanes& l : lanes) l = Lanes{} + 0.0f;
    for (std::size_t b = 0; b < whole; b += kLaneCount) {
      Lanes q;
      TAMRIX_QUOTIENT_LANES(f, t, b, q);
      for (std::size_t i = 0; i < kTemplates; ++i) {
        Lanes w;
        std::memcpy(&w, f.w_row(i) + b, sizeof w);
        lanes[i] += w * q;
      }
    }
    float tails[kTemplates] = {};
    for (std::size_t b = whole; b < f.bins; ++b) {
      const float q = f.quotient_at(t, b);
      for (std::size_t i = 0; i < kTemplates; ++i) tails[i] += f.w_row(i)[b] * q;
    }
    float* ht = f.h_frame(t);
    for (std::size_t i = 0; i < kTemplates; ++i) {
      const Lanes& l = lanes[i];
      const float dot = ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])) + tails[i];
      ht[i] *= dot / w_sums[i];
    }
  }
}

// The template numerators of the frames [begin, end), one partial sum per block of frames.
TAMRIX_WIDE_CLONES void template_numerators(const Factors& f, std::vector<float>& partials, std::size_t begin,
                                            std::size_t end) {
  const std::size_t block_size = kTemplates * f.bins;
  const std::size_t whole = f.bins / kLaneCount * kLaneCount;
  for (std::size_t block = begin; block < end; block += kSumBlockFrames) {
    float* part = partials.data() + (block / kSumBlockFrames) * block_size;
    std::fill(part, part + block_size, 0.0f);
    for (std::size_t t = block; t < std::min(end, block + kSumBlockFrames); ++t) {
      const float* ht = f.h_frame(t);
      for (std::size_t b = 0; b < whole; b += kLaneCount) {
        Lanes q;
        TAMRIX_QUOTIENT_LANES(f, t, b, q);
        for (std::size_t i = 0; i < kTemplates; ++i) {
          float* pi = part + i * f.bins + b;
          Lanes p;
          std::memcpy(&p, pi, sizeof p);
          p += ht[i] * q;
          std::memcpy(pi, &p, sizeof p);
        }
      }
      for (std::size_t b = whole; b < f.bins; ++b) {
        const float q = f.quotient_at(t, b);
        for (std::size_t i = 0; i < kTemplates; ++i) part[i * f.bins + b] += ht[i] * q;
      }
    }
  }
}

#undef TAMRIX_QUOTIENT_LANES

// Template i's new values from its numerators, in place, and its normaliser into scale[i].
// Template i reads only H's column i, which no other template's update touches, and the
// activations are scaled by the normalisers afterwards, frame by frame: the templates are updated
// side by side on the workers with the same operations on the same values as one after another.
void update_template(Factors& f, const Shapes& s, const std::vector<float>& partials, std::size_t i,
                     std::vector<float>& num, std::array<float, kTemplates>& scale) {
  const std::size_t blocks = (f.frames + kSumBlockFrames - 1) / kSumBlockFrames;
  double h_sum = 0.0;
  for (std::size_t t = 0; t < f.frames; ++t) h_sum += f.h_frame(t)[i];
  const float h_total = static_cast<float>(h_sum) + kEps;
  std::fill(num.begin(), num.end(), 0.0f);
  for (std::size_t block = 0; block < blocks; ++block) {
    const float* part = partials.data() + (block * kTemplates + i) * f.bins;
    for (std::size_t b = 0; b < f.bins; ++b) num[b] += part[b];
  }
  const std::vector<float>& gate = s.gate[i / kTemplatesPerGroup];
  float* wi = f.w_row(i);
  float z = 0.0f;
  for (std::size_t b = 0; b < f.bins; ++b) {
    wi[b] = (num[b] / h_total) * wi[b];
    wi[b] = wi[b] * gate[b] + kTemplateFloor;
    z += wi[b];
  }
  z += kEps;
  for (std::size_t b = 0; b < f.bins; ++b) wi[b] /= z;
  scale[i] = z;
}

// The factorisation's rounds, each a step of run_steps: every iteration starts with the sums of
// the templates (one item), then the pass over the frames (pieces of kPieceFrames: the
// activations, and from the warm-up on each block's template numerators while its spectra are at
// hand), then from the warm-up on the templates' update (one item each) and the scaling of the
// frames' activations (pieces). Some 220 short rounds: the workers start once for all of them.
enum Round : std::size_t {
  kTemplateSums,
  kFramesPass,
  kTemplateUpdate,
  kActivationScale,
  kRoundsPerIteration
};

void factorise(Factors& f, const Shapes& s, std::size_t workers) {
  const std::size_t blocks = (f.frames + kSumBlockFrames - 1) / kSumBlockFrames;
  std::vector<float> partials(blocks * kTemplates * f.bins);
  const std::size_t pieces = (f.frames + kPieceFrames - 1) / kPieceFrames;
  std::vector<std::size_t> counts;
  for (int iteration = 0; iteration < kNmfIterations; ++iteration) {
    const bool templates_move = iteration >= kNmfTemplateWarmup;
    counts.insert(counts.end(), {1, pieces, templates_move ? kTemplates : 0, templates_move ? pieces : 0});
  }
  // Made before the workers start, so that nothing in their rounds allocates.
  std::vector<std::vector<float>> numerators(kTemplates, std::vector<float>(f.bins));
  std::array<float, kTemplates> w_sums{};
  std::array<float, kTemplates> scale{};
  run_steps(counts, workers, [&](std::size_t step, std::size_t item) {
    const bool templates_move = static_cast<int>(step / kRoundsPerIteration) >= kNmfTemplateWarmup;
    const std::size_t begin = item * kPieceFrames;
    const std::size_t end = std::min(f.frames, begin + kPieceFrames);
    switch (step % kRoundsPerIteration) {
      case kTemplateSums:
        for (std::size_t i = 0; i < kTemplates; ++i) {
          const float* wi = f.w_row(i);
          float sum = 0.0f;
          for (std::size_t b = 0; b < f.bins; ++b) sum += wi[b];
          w_sums[i] = sum + kEps;
        }
        return;
      case kFramesPass:
        if (!templates_move) {
          update_activations(f, w_sums, begin, end);
          return;
        }
        // A block's numerators read only its own frames' activations.
        for (std::size_t block = begin; block < end; block += kSumBlockFrames) {
          const std::size_t block_end = std::min(end, block + kSumBlockFrames);
          update_activations(f, w_sums, block, block_end);
          template_numerators(f, partials, block, block_end);
        }
        return;
      case kTemplateUpdate:
        update_template(f, s, partials, item, numerators[item], scale);
        return;
      case kActivationScale:
        for (std::size_t t = begin; t < end; ++t) {
          float* ht = f.h_frame(t);
          for (std::size_t i = 0; i < kTemplates; ++i) ht[i] *= scale[i];
        }
    }
  });
}

// Squared soft masks: the kick spectra go to `kick_spectra`, the hat mask replaces V (no longer needed).
void masks(Factors& f, std::span<const std::complex<float>> x, std::vector<std::complex<float>>& kick_spectra,
           std::size_t workers) {
  run_pieces(f.frames, workers, kPieceFrames, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      const float* ht = f.h_frame(t);
      for (std::size_t b = 0; b < f.bins; ++b) {
        std::array<float, kTemplateGroups> part{};
        for (std::size_t i = 0; i < kTemplates; ++i) part[i / kTemplatesPerGroup] += f.w_row(i)[b] * ht[i];
        const float k2 = part[kKickGroup] * part[kKickGroup];
        const float s2 = part[kSnareGroup] * part[kSnareGroup];
        const float h2 = part[kHatGroup] * part[kHatGroup];
        const float total = k2 + s2 + h2 + kEps;
        const std::size_t at = t * f.bins + b;
        kick_spectra[at] = x[at] * (k2 / total);
        f.v[at] = h2 / total;
      }
    }
  });
}

}  // namespace

DrumTracks split_drums(std::span<const float> drums, std::uint32_t rate, std::size_t threads) {
  const std::size_t workers = worker_count(threads);
  const StftPlan plan = stft_plan(rate);
  DrumTracks out;
  if (plan.forward == nullptr || plan.inverse == nullptr) {
    // FFTW always plans these sizes; should it not, everything stays in the snare track.
    out.kick.assign(drums.size(), 0.0f);
    out.hat.assign(drums.size(), 0.0f);
    out.snare.assign(drums.begin(), drums.end());
    return out;
  }

  std::vector<std::complex<float>> x = stft_frames(plan, drums, workers);
  Factors f;
  f.bins = plan.bins();
  f.frames = x.size() / f.bins;
  f.v.resize(x.size());
  run_pieces(x.size(), workers, kPieceValues, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) f.v[k] = std::hypot(x[k].real(), x[k].imag()) + kEps;
  });

  const Shapes s = shapes(rate, plan.n);
  init_templates(f, s);
  init_activations(f, s, rate);
  factorise(f, s, workers);

  std::vector<std::complex<float>> part(x.size());
  masks(f, x, part, workers);
  out.kick = istft_overlap_add(plan, part, drums.size(), workers);
  run_pieces(x.size(), workers, kPieceValues, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) part[k] = x[k] * f.v[k];
  });
  out.hat = istft_overlap_add(plan, part, drums.size(), workers);
  out.snare.resize(drums.size());
  for (std::size_t i = 0; i < drums.size(); ++i) out.snare[i] = drums[i] - out.kick[i] - out.hat[i];
  return out;
}

}  // namespace tamrix::stems
