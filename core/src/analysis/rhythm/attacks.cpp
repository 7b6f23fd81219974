#include "analysis/rhythm/attacks.hpp"

#include "dsp/dsp.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>

namespace tamrix::analysis {
namespace {

constexpr double kQ = 1.414;  // alpha = sin(w0) / 1.414
constexpr double kLowCornerHz = 160.0;
constexpr double kHighCornerHz = 1800.0;
constexpr double kWideCornerHz = 40.0;
constexpr double kPreSeconds = 0.02;         // search starts this long before the coarse time
constexpr double kPostLowSeconds = 0.035;    // kick, bass
constexpr double kPostOtherSeconds = 0.025;  // all other kinds
constexpr double kFootSeconds = 0.045;
constexpr float kMinRise = 1.15f;
constexpr float kLevel = 0.25f;
constexpr double kLowOffsetSeconds = 0.0018;  // kick and bass attacks sit slightly later

using dsp::round_index;

// Samples in a window of `ms` milliseconds; at least 1.
std::uint64_t window_samples(double sr, double ms) {
  return std::max<std::uint64_t>(dsp::round_count(sr * ms / 1000.0), 1);
}

// Direct form I state in f64; `step` is the one place the difference equation is written, so the
// single-filter and the fused three-filter paths give identical values.
struct BiquadState {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  double step(const Biquad& f, double in) {
    const double y = f.b0 * in + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The RMS envelope of a signal given in order, a block at a time (window w, as dsp::rms_envelope
// computes it: f32 squares, f64 running sums, the mean stored as f32), reduced to the maximum of
// every four values. Only the running sums the window still needs are kept.
class RmsBlockMax {
 public:
  // The block maxima grow as they are worked out, within room reserved at once: their fresh
  // pages are touched by the task that feeds the envelope, as it goes.
  RmsBlockMax(std::size_t n, std::uint64_t w) : n_(n), h_(w / 2) {
    out_.reserve((n + 3) / 4);
    sums_.push_back(0.0);
  }

  // Takes the next values of the signal and works out every envelope value they complete.
  void push(std::span<const float> y) {
    const std::size_t old_size = sums_.size();
    sums_.resize(old_size + y.size());
    double* out = sums_.data() + old_size;
    double sum = sum_;
    for (std::size_t k = 0; k < y.size(); ++k) {
      const float sq = y[k] * y[k];
      sum = sum + static_cast<double>(sq);
      out[k] = sum;
    }
    sum_ = sum;
    summed_ += y.size();
    // Value i needs the sums up to min(n, i + h + 1).
    emit_until(summed_ == n_ ? n_ : (summed_ > h_ ? summed_ - h_ : 0));
    // Sums before the window of the next value are no longer read.
    const std::size_t keep_from = next_ >= h_ ? next_ - h_ : 0;
    if (keep_from - base_ >= kTrimAt) {
      sums_.erase(sums_.begin(), sums_.begin() + static_cast<std::ptrdiff_t>(keep_from - base_));
      base_ = keep_from;
    }
  }

  std::vector<float> take() {
    out_.resize((n_ + 3) / 4, 0.0f);
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kTrimAt = 8192;

  // Sum of the first k squares.
  double sum_at(std::size_t k) const { return sums_[k - base_]; }

  void emit_until(std::size_t end) {
    // Every block a value up to `end` falls in starts at 0.
    out_.resize(std::max(out_.size(), (end + 3) / 4), 0.0f);
    // Values h ... n - h - 1 have whole windows: lo = i - h, hi = i + h + 1.
    const std::size_t whole_to = n_ > h_ ? n_ - h_ : 0;
    for (; next_ < end && next_ < h_; ++next_) emit_edge(next_);
    const std::size_t stop = std::min(end, whole_to);
    if (next_ < stop) {
      const auto width = static_cast<double>(2 * h_ + 1);
      const double* lo = sums_.data() + (next_ - h_ - base_);
      const double* hi = sums_.data() + (next_ + h_ + 1 - base_);
      for (std::size_t k = 0, count = stop - next_; k < count; ++k) {
        const auto mean = static_cast<float>((hi[k] - lo[k]) / width);
        const float v = std::sqrt(std::max(mean, 0.0f));
        float& block = out_[(next_ + k) / 4];
        block = std::max(block, v);
      }
      next_ = stop;
    }
    for (; next_ < end; ++next_) emit_edge(next_);
  }

  void emit_edge(std::size_t i) {
    const std::size_t lo = i >= h_ ? i - h_ : 0;
    const std::size_t hi = h_ >= n_ - i ? n_ : i + h_ + 1;
    const auto mean = static_cast<float>((sum_at(hi) - sum_at(lo)) / static_cast<double>(hi - lo));
    const float v = std::sqrt(std::max(mean, 0.0f));
    float& block = out_[i / 4];
    block = std::max(block, v);
  }

  std::size_t n_;
  std::uint64_t h_;
  std::vector<float> out_;
  std::vector<double> sums_;  // sums_[k - base_] = sum of the first k squares
  std::size_t base_ = 0;
  double sum_ = 0.0;
  std::size_t summed_ = 0;  // values taken so far
  std::size_t next_ = 0;    // the next envelope value to work out
};

bool low_kind(HitKind kind) { return kind == HitKind::kick || kind == HitKind::bass; }

}  // namespace

Biquad biquad_lowpass(double corner_hz, double sample_rate) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate;
  const double alpha = std::sin(w0) / kQ;
  const double a0 = 1.0 + alpha;
  const double c = std::cos(w0);
  Biquad f;
  f.b0 = (1.0 - c) / 2.0 / a0;
  f.b1 = (1.0 - c) / a0;
  f.b2 = f.b0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

Biquad biquad_highpass(double corner_hz, double sample_rate) {
  const double w0 = 2.0 * std::numbers::pi * corner_hz / sample_rate;
  const double alpha = std::sin(w0) / kQ;
  const double a0 = 1.0 + alpha;
  const double c = std::cos(w0);
  Biquad f;
  f.b0 = (1.0 + c) / 2.0 / a0;
  f.b1 = -(1.0 + c) / a0;
  f.b2 = f.b0;
  f.a1 = -2.0 * c / a0;
  f.a2 = (1.0 - alpha) / a0;
  return f;
}

void biquad_filter(std::span<float> x, const Biquad& f) {
  BiquadState st;
  for (float& v : x) v = static_cast<float>(st.step(f, v));
}

std::vector<float> filtered_envelope(std::span<const float> signal, const Biquad& f, std::uint64_t window) {
  if (signal.empty()) return {};
  std::vector<float> y(signal.begin(), signal.end());
  biquad_filter(y, f);
  std::reverse(y.begin(), y.end());
  biquad_filter(y, f);
  std::reverse(y.begin(), y.end());
  const std::vector<float> env = dsp::rms_envelope(y, window);
  std::vector<float> out((env.size() + 3) / 4);
  for (std::size_t b = 0; b < out.size(); ++b) {
    float m = 0.0f;
    const std::size_t end = std::min(env.size(), 4 * b + 4);
    for (std::size_t i = 4 * b; i < end; ++i) m = std::max(m, env[i]);
    out[b] = m;
  }
  return out;
}

namespace {

using States = std::array<BiquadState, kRefinerFilters>;
using Filters = Biquad[kRefinerFilters];

// Runs the three filters side by side over `count` steps: filter k takes in(j)[k] and out(j, y)
// receives the three results. The states are copied into locals, so they stay in registers
// through the loop rather than going through memory at every step.
template <typename In, typename Out>
void step_three(States& states, const Filters& filters, std::size_t count, In in, Out out) {
  BiquadState s0 = states[0], s1 = states[1], s2 = states[2];
  const Biquad f0 = filters[0], f1 = filters[1], f2 = filters[2];
  for (std::size_t j = 0; j < count; ++j) {
    const std::array<double, kRefinerFilters> x = in(j);
    const double y0 = s0.step(f0, x[0]);
    const double y1 = s1.step(f1, x[1]);
    const double y2 = s2.step(f2, x[2]);
    out(j, y0, y1, y2);
  }
  states = {s0, s1, s2};
}

// Runs filter f alone over `count` steps: in(j) is its input, out(j, y) receives its result. One
// filter's chain is shorter per step than three side by side, so the passes that run in order
// over the whole song give each filter a task of its own.
template <typename In, typename Out>
void step_one(BiquadState& state, const Biquad& filter, std::size_t count, In in, Out out) {
  BiquadState s = state;
  const Biquad f = filter;
  for (std::size_t j = 0; j < count; ++j) out(j, s.step(f, in(j)));
  state = s;
}

// Blocks handled per round of the passes that spread over the workers, and the room one round
// takes: the three filters' values of every block.
constexpr std::size_t kRoundBlocks = 64;
constexpr std::size_t kSlotFloats = kRefinerFilters * kRefinerBlock;

// The backward pass over a block's forward values (filter k's at z[k * kRefinerBlock + j]), from
// its end down; the results replace the values.
void backward_block(States& st, const Filters& f, std::size_t len, float* z) {
  const auto in = [z, len](std::size_t j) {
    const std::size_t i = len - 1 - j;
    return std::array<double, kRefinerFilters>{z[i], z[kRefinerBlock + i], z[2 * kRefinerBlock + i]};
  };
  step_three(st, f, len, in, [z, len](std::size_t j, double y0, double y1, double y2) {
    const std::size_t i = len - 1 - j;
    z[i] = static_cast<float>(y0);
    z[kRefinerBlock + i] = static_cast<float>(y1);
    z[2 * kRefinerBlock + i] = static_cast<float>(y2);
  });
}

// What the refiner's passes share: the three filters, the song cut into blocks of kRefinerBlock
// samples and the blocks into rounds of kRoundBlocks, the workers, and two rounds of room for
// the filters' values of each block of a round, which the workers fill while the other round is
// read. The filters' values of a block depend only on the states kept for it, so any task may
// work out any block.
class BlockPlan {
 public:
  BlockPlan(std::span<const float> samples, double sr, const dsp::Tasks& tasks)
      : samples_(samples),
        tasks_(tasks),
        filters_{biquad_lowpass(kLowCornerHz, sr), biquad_highpass(kHighCornerHz, sr),
                 biquad_highpass(kWideCornerHz, sr)},
        blocks_((samples.size() + kRefinerBlock - 1) / kRefinerBlock),
        rounds_((blocks_ + kRoundBlocks - 1) / kRoundBlocks),
        workers_(std::max<std::size_t>(tasks.pieces(), 4) - 3) {
    // The room is left uninitialised (every value is written before it is read), so its fresh
    // pages are first touched by the workers that fill them rather than all at once here.
    for (auto& r : room_)
      r = std::make_unique_for_overwrite<float[]>(std::min(blocks_, kRoundBlocks) * kSlotFloats);
  }

  std::span<const float> samples() const { return samples_; }
  const dsp::Tasks& tasks() const { return tasks_; }
  const Filters& filters() const { return filters_; }
  std::size_t blocks() const { return blocks_; }
  std::size_t rounds() const { return rounds_; }
  std::size_t workers() const { return workers_; }
  static std::size_t block_start(std::size_t b) { return b * kRefinerBlock; }
  std::size_t block_len(std::size_t b) const {
    return std::min(samples_.size(), (b + 1) * kRefinerBlock) - b * kRefinerBlock;
  }
  static std::size_t round_first(std::size_t r) { return r * kRoundBlocks; }
  std::size_t round_count(std::size_t r) const { return std::min(kRoundBlocks, blocks_ - round_first(r)); }
  // Filter k's values of block i of the round held in room[slot].
  const float* values(std::size_t slot, std::size_t i, std::size_t k) const {
    return room_[slot].get() + i * kSlotFloats + k * kRefinerBlock;
  }

  // Fills z with block b's forward values, from the forward states at its start:
  // z[k * kRefinerBlock + j] is filter k's value at sample block_start(b) + j.
  void forward_block(const std::vector<States>& forward_at, std::size_t b, float* z) const {
    States st = forward_at[b];
    const float* x = samples_.data() + block_start(b);
    step_three(
        st, filters_, block_len(b),
        [x](std::size_t j) {
          const double in = x[j];
          return std::array<double, kRefinerFilters>{in, in, in};
        },
        [z](std::size_t j, double y0, double y1, double y2) {
          z[j] = static_cast<float>(y0);
          z[kRefinerBlock + j] = static_cast<float>(y1);
          z[2 * kRefinerBlock + j] = static_cast<float>(y2);
        });
  }

  // Fills room[slot] with the blocks of round r, each through fill(b, slot floats). Every task
  // that calls it takes the next block not yet taken from `next`, so a task that is done with
  // its own part of a round helps with the blocks that are left.
  template <class Fill>
  void fill_round(std::size_t r, std::size_t slot, std::atomic<std::size_t>& next, const Fill& fill) {
    const std::size_t first = round_first(r);
    const std::size_t count = round_count(r);
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      fill(first + i, room_[slot].get() + i * kSlotFloats);
    }
  }
  // Fills a whole round into room[0] with every task helping, before a pass starts.
  template <class Fill>
  void fill_first(std::size_t r, const Fill& fill) {
    std::atomic<std::size_t> next{0};
    dsp::run_tasks(tasks_, kRefinerFilters + workers_, [&](std::size_t) { fill_round(r, 0, next, fill); });
  }

 private:
  std::span<const float> samples_;
  const dsp::Tasks& tasks_;
  Filters filters_;
  std::size_t blocks_;
  std::size_t rounds_;
  std::size_t workers_;
  std::array<std::unique_ptr<float[]>, 2> room_;
};

// The first pass: the forward filters' states at each block's start, each filter's chain on a
// task of its own.
std::vector<States> forward_states(const BlockPlan& plan) {
  std::vector<States> forward_at(plan.blocks());
  dsp::run_tasks(plan.tasks(), kRefinerFilters, [&](std::size_t k) {
    BiquadState st{};
    for (std::size_t b = 0; b < plan.blocks(); ++b) {
      forward_at[b][k] = st;
      const float* x = plan.samples().data() + BlockPlan::block_start(b);
      step_one(
          st, plan.filters()[k], plan.block_len(b), [x](std::size_t j) { return static_cast<double>(x[j]); },
          [](std::size_t, double) {});
    }
  });
  return forward_at;
}

// The second pass: the backward filters' states at each block's end, the rounds taken from the
// last. Each filter's backward chain is a task of its own, beside the workers working out the
// forward values of the round before.
std::vector<States> backward_states(BlockPlan& plan, const std::vector<States>& forward_at) {
  std::vector<States> backward_at(plan.blocks());
  const std::size_t rounds = plan.rounds();
  if (rounds == 0) return backward_at;
  const auto forward_block = [&](std::size_t b, float* z) { plan.forward_block(forward_at, b, z); };
  States st{};
  const auto chain = [&](std::size_t r, std::size_t slot, std::size_t k) {
    const std::size_t first = BlockPlan::round_first(r);
    for (std::size_t i = plan.round_count(r); i-- > 0;) {
      backward_at[first + i][k] = st[k];
      const std::size_t len = plan.block_len(first + i);
      const float* z = plan.values(slot, i, k);
      step_one(
          st[k], plan.filters()[k], len,
          [z, len](std::size_t j) { return static_cast<double>(z[len - 1 - j]); },
          [](std::size_t, double) {});
    }
  };
  plan.fill_first(rounds - 1, forward_block);
  for (std::size_t r = rounds; r-- > 0;) {
    const std::size_t slot = (rounds - 1 - r) % 2;
    std::atomic<std::size_t> next{0};
    dsp::run_tasks(plan.tasks(), kRefinerFilters + (r > 0 ? plan.workers() : 0), [&](std::size_t t) {
      if (t < kRefinerFilters) chain(r, slot, t);
      if (r > 0) plan.fill_round(r - 1, 1 - slot, next, forward_block);
    });
  }
  return backward_at;
}

// The third pass: each block filtered forwards and backwards from its states, the rounds in
// order, and each filter's values fed in order into its envelope (a task of its own per filter,
// beside the workers filtering the next round).
std::array<std::vector<float>, kRefinerFilters> envelopes(BlockPlan& plan,
                                                          const std::vector<States>& forward_at,
                                                          const std::vector<States>& backward_at, double sr) {
  const std::size_t n = plan.samples().size();
  std::array<RmsBlockMax, kRefinerFilters> env{RmsBlockMax(n, window_samples(sr, 4.0)),
                                               RmsBlockMax(n, window_samples(sr, 1.0)),
                                               RmsBlockMax(n, window_samples(sr, 1.5))};
  const auto filtered_block = [&](std::size_t b, float* z) {
    plan.forward_block(forward_at, b, z);
    States st = backward_at[b];
    backward_block(st, plan.filters(), plan.block_len(b), z);
  };
  // Filter k's values of round r go into its envelope in order.
  const auto feed = [&](std::size_t r, std::size_t slot, std::size_t k) {
    const std::size_t first = BlockPlan::round_first(r);
    for (std::size_t i = 0, count = plan.round_count(r); i < count; ++i)
      env[k].push(std::span<const float>(plan.values(slot, i, k), plan.block_len(first + i)));
  };
  const std::size_t rounds = plan.rounds();
  if (rounds > 0) {
    plan.fill_first(0, filtered_block);
    for (std::size_t r = 0; r < rounds; ++r) {
      const std::size_t slot = r % 2;
      const bool more = r + 1 < rounds;
      std::atomic<std::size_t> next{0};
      dsp::run_tasks(plan.tasks(), kRefinerFilters + (more ? plan.workers() : 0), [&](std::size_t t) {
        if (t < kRefinerFilters) feed(r, slot, t);
        if (more) plan.fill_round(r + 1, 1 - slot, next, filtered_block);
      });
    }
  }
  return {env[0].take(), env[1].take(), env[2].take()};
}

}  // namespace

Refiner Refiner::make(std::span<const float> samples, std::uint32_t rate, const dsp::Tasks& tasks) {
  const double sr = static_cast<double>(rate);
  // The three zero-phase filters run side by side over the samples, a block at a time, and give
  // the same values as filtered_envelope gives for each. No whole-song filtered copy is kept:
  // fresh memory costs more than filtering a block again. A first pass keeps the forward
  // filters' states at each block's start; a second, backwards over the blocks, keeps the
  // backward filters' states at each block's end; a third filters each block forwards and
  // backwards from those states and feeds the envelopes in order. The forward values of the
  // second pass and the whole third pass are worked out a round of blocks at a time on the
  // workers, while the backward chains (or the envelopes) take the round before; each filter's
  // chain and envelope is a task of its own, which then helps the workers with the blocks left
  // of their round.
  BlockPlan plan(samples, sr, tasks);
  const std::vector<States> forward_at = forward_states(plan);
  const std::vector<States> backward_at = backward_states(plan, forward_at);
  std::array<std::vector<float>, kRefinerFilters> env = envelopes(plan, forward_at, backward_at, sr);
  Refiner r;
  r.low_env = std::move(env[0]);
  r.high_env = std::move(env[1]);
  r.wide_env = std::move(env[2]);
  r.env_rate = sr * 0.25;
  return r;
}

double Refiner::attack(HitKind kind, double coarse) const {
  const std::vector<float>& env = (kind == HitKind::snare || kind == HitKind::hat || kind == HitKind::clap)
                                      ? high_env
                                  : low_kind(kind) ? low_env
                                                   : wide_env;
  const auto n = static_cast<std::int64_t>(env.size());
  const double r = env_rate;
  if (n == 0 || !std::isfinite(coarse)) return coarse;

  const double post = low_kind(kind) ? kPostLowSeconds : kPostOtherSeconds;
  const std::int64_t lo = std::max<std::int64_t>(round_index((coarse - kPreSeconds) * r), 0);
  const std::int64_t hi = std::min(std::max<std::int64_t>(round_index((coarse + post) * r), 0), n - 1);
  if (lo >= hi) return coarse;

  std::int64_t peak = lo;
  for (std::int64_t i = lo + 1; i <= hi; ++i) {
    if (env[i] > env[peak]) peak = i;
  }

  const std::int64_t back = std::min({round_index(r * kFootSeconds), n - 1, peak});
  std::int64_t foot = peak;
  {
    std::int64_t least = std::max<std::int64_t>(peak - back, 0);
    for (std::int64_t i = least + 1; i <= peak; ++i) {
      if (env[i] < env[least]) least = i;
    }
    if (env[least] < env[peak]) foot = least;
  }

  const float vp = env[peak];
  const float vf = env[foot];
  if (vp <= kMinRise * vf) return coarse;  // too small a rise to place

  const float level = vf + kLevel * (vp - vf);
  std::int64_t i = peak;
  while (i > foot && env[i] > level) --i;

  const double x0 = env[i];
  const double x1 = env[std::min(i + 1, n - 1)];
  double frac = 0.0;
  if (std::abs(x1 - x0) > 1e-12) frac = std::clamp((static_cast<double>(level) - x0) / (x1 - x0), 0.0, 1.0);

  double t = (static_cast<double>(i) + frac) / r;
  if (low_kind(kind)) t += kLowOffsetSeconds;
  return t;
}

double band_burst(std::span<const float> samples, std::uint32_t rate, double lo, double hi, double t) {
  const double sr = static_cast<double>(rate);
  const auto n = static_cast<std::int64_t>(samples.size());
  const auto at = [&](double seconds) { return std::clamp<std::int64_t>(round_index(seconds * sr), 0, n); };
  if (!std::isfinite(t)) return 0.0;
  const std::int64_t s0 = at(t);
  const std::int64_t s1 = at(t + 0.06);
  const std::int64_t pre = at(t - 0.02);
  if (s1 <= s0 + 8) return 0.0;

  // The 20 ms before t let the causal filters settle.
  std::vector<float> y(samples.begin() + pre, samples.begin() + s1);
  biquad_filter(y, biquad_highpass(lo, sr));
  biquad_filter(y, biquad_lowpass(std::min(hi, 0.45 * sr), sr));
  double energy = 0.0;
  for (std::int64_t i = s0 - pre; i < s1 - pre; ++i)
    energy += static_cast<double>(y[i]) * static_cast<double>(y[i]);
  return energy;
}

}  // namespace tamrix::analysis
