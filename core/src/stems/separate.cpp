#include "stems/separate.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "stems/workers.hpp"

namespace tamrix::stems {
namespace {

constexpr std::size_t kRampPeak = kSegmentSamples / 2 + 1;  // 171,991
constexpr float kWeightFloor = 1e-6f;
constexpr double kStdFloor = 1e-8;
constexpr const char* kInternal = "internal error";
constexpr const char* kOutOfMemory = "out of memory";
// Samples a worker takes at a time in the passes over the whole song.
constexpr std::size_t kPieceSamples = 1 << 18;
// The share of one window's run on one thread that more threads do not shorten. Alone on a
// 16-core machine the real-size network takes 7.6 s on 1 thread, 4.4 s on 2, 3.2 s on 3 and 1.9 s
// on 7 (a share of 0.15), but windows side by side share the memory bandwidth: 9 windows at once
// on 1 thread each took 7.3 s, 7 at once on 2 threads each 5.1 s (0.4).
constexpr double kSerialShare = 0.4;
// How much sooner a plan with fewer workers must be predicted to end to be taken.
constexpr double kClearlyQuicker = 0.05;

struct Shared {
  Shared(std::size_t samples, const SeparationSpread& sp, const ThreadedSeparationModel& m,
         const SeparationProgress& p, const std::atomic<bool>& c)
      : n(samples), count(segment_count(samples)), spread(sp), model(m), progress(p), cancel(c) {}

  std::size_t n = 0;
  std::size_t count = 0;
  // The song as given; each window normalises the samples it takes.
  std::span<const float> left;
  std::span<const float> right;
  const SeparationSpread spread;
  const ThreadedSeparationModel& model;
  const SeparationProgress& progress;
  const std::atomic<bool>& cancel;

  std::mutex sums_lock;
  SeparatedSources sums;
  std::vector<float> weight_sum;
  // Under sums_lock: which windows have been added, the first one that has not, and the
  // workers still running; `changed` is told of each.
  std::vector<char> added;
  std::size_t first_open = 0;
  std::size_t workers_left = 0;
  bool sums_made = false;  // sums and weight_sum hold n zeros (or making them failed)
  std::condition_variable changed;

  // The sources' final samples replace their sums in place, [0, final_end) of them while the
  // windows run (no window adds there any more).
  double mean = 0.0;
  double std_dev = 1.0;
  std::size_t final_end = 0;

  std::mutex error_lock;
  std::optional<std::string> error;

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};

  void store_error(std::string text) {
    std::lock_guard hold(error_lock);
    error = std::move(text);
  }
  bool failed() {
    std::lock_guard hold(error_lock);
    return error.has_value();
  }
};

// Keeps the error of the fault being handled; when even its text finds no room, `fallback`.
void store_fault(Shared& shared, const char* fallback) noexcept {
  try {
    shared.store_error(fault_text(std::current_exception()));
    return;
  } catch (...) {}
  try {
    shared.store_error(fallback);
  } catch (...) {}
}

// One window of normalised channel samples around a segment: window sample j is song sample
// s - q + j normalised, where that exists, zero elsewhere (before the start of a song shorter
// than a window, and after the song's end). Normalised here rather than once for the whole
// song, which would take two more song-long buffers: a sample comes out the same each time.
void fill_window(std::span<const float> channel, std::size_t n, double mean, double std_dev, std::size_t s,
                 std::size_t q, std::vector<float>& window) {
  std::fill(window.begin(), window.end(), 0.0f);
  const std::size_t skip = q > s ? q - s : 0;  // window samples before the song's start
  const std::size_t first = s + skip - q;
  const std::size_t take = std::min(kSegmentSamples - skip, n - first);
  const float* from = channel.data() + first;
  float* to = window.data() + skip;
  for (std::size_t j = 0; j < take; ++j)
    to[j] = static_cast<float>((static_cast<double>(from[j]) - mean) / std_dev);
}

void separate_worker(Shared& shared) {
  const std::vector<float>& w = blend_weights();
  std::vector<float> left(kSegmentSamples);
  std::vector<float> right(kSegmentSamples);
  std::vector<float> mono(kSources * kSegmentSamples);
  for (;;) {
    if (shared.cancel.load(std::memory_order_acquire)) return;
    if (shared.failed()) return;
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= shared.count) return;

    const std::size_t s = i * kSegmentHop;
    const std::size_t p = std::min(shared.n - s, kSegmentSamples);
    const std::size_t q = (kSegmentSamples - p) / 2;
    fill_window(shared.left, shared.n, shared.mean, shared.std_dev, s, q, left);
    fill_window(shared.right, shared.n, shared.mean, shared.std_dev, s, q, right);

    auto out = shared.model(left, right, window_threads(shared.spread, i, shared.count));
    if (!out) {
      shared.store_error(std::move(out.error()));
      return;
    }
    if (out->size() < kModelOutputValues) {
      shared.store_error(kInternal);
      return;
    }
    const float* o = out->data();
    for (std::size_t c = 0; c < kSources; ++c) {
      const float* l = o + (2 * c) * kSegmentSamples + q;
      const float* r = o + (2 * c + 1) * kSegmentSamples + q;
      float* y = mono.data() + c * kSegmentSamples;
      for (std::size_t j = 0; j < p; ++j) y[j] = (l[j] + r[j]) * 0.5f * w[j];
    }
    {
      std::unique_lock hold(shared.sums_lock);
      shared.changed.wait(hold, [&] { return shared.sums_made; });
      if (shared.failed()) return;
      for (std::size_t c = 0; c < kSources; ++c) {
        float* sum = shared.sums[c].data() + s;
        const float* y = mono.data() + c * kSegmentSamples;
        for (std::size_t j = 0; j < p; ++j) sum[j] += y[j];
      }
      float* ws = shared.weight_sum.data() + s;
      for (std::size_t j = 0; j < p; ++j) ws[j] += w[j];
      shared.added[i] = 1;
      while (shared.first_open < shared.count && shared.added[shared.first_open]) ++shared.first_open;
    }
    shared.changed.notify_all();
    const std::size_t done = shared.finished.fetch_add(1) + 1;
    if (shared.progress)
      shared.progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(shared.count)));
  }
}

// The sums the windows add into, all zero. Made beside the first windows, whose network runs
// take seconds before they add anything, instead of before them: a few hundred megabytes of
// fresh memory to touch on one thread.
void make_sums(Shared& shared) noexcept {
  try {
    for (auto& track : shared.sums) track.assign(shared.n, 0.0f);
    shared.weight_sum.assign(shared.n, 0.0f);
  } catch (...) {
    store_fault(shared, kOutOfMemory);
  }
  {
    std::lock_guard hold(shared.sums_lock);
    shared.sums_made = true;
  }
  shared.changed.notify_all();
}

// A worker's exceptions end only that worker: they become the error that stops the others.
void contained_worker(Shared& shared) noexcept {
  try {
    separate_worker(shared);
  } catch (...) {
    store_fault(shared, kInternal);
  }
  {
    std::lock_guard hold(shared.sums_lock);
    --shared.workers_left;
  }
  shared.changed.notify_all();
}

// The final value of every source at samples [begin, end), whose windows have all been added,
// in place of its sum.
void finalise(Shared& shared, std::size_t begin, std::size_t end) {
  for (std::size_t c = 0; c < kSources; ++c) {
    std::vector<float>& s = shared.sums[c];
    for (std::size_t i = begin; i < end; ++i) {
      const float ratio = s[i] / std::max(shared.weight_sum[i], kWeightFloor);
      s[i] = static_cast<float>(shared.mean + shared.std_dev * static_cast<double>(ratio));
    }
  }
}

// Beside the workers: each time the windows up to some window's start have all been added, the
// samples before that start are final (later windows begin there or after). Those samples are
// finalised here and handed to the caller. Stops handing over once every window is in (what
// is left is finalised on the workers afterwards, the last window's stretch always among it)
// and ends when the workers have all stopped.
void prefix_worker(Shared& shared, const SeparationPrefix& prefix) {
  for (;;) {
    std::size_t ready = 0;
    {
      std::unique_lock hold(shared.sums_lock);
      const auto open_start = [&] { return std::min(shared.first_open, shared.count - 1) * kSegmentHop; };
      shared.changed.wait(hold, [&] { return shared.workers_left == 0 || open_start() > shared.final_end; });
      if (shared.workers_left == 0) return;
      ready = std::min(open_start(), shared.n);
    }
    // In pieces, so that once the last windows are in, what is left goes to the workers.
    while (shared.final_end < ready) {
      if (shared.failed() || shared.cancel.load(std::memory_order_acquire)) return;
      {
        std::lock_guard hold(shared.sums_lock);
        if (shared.first_open == shared.count) return;
      }
      const std::size_t end = std::min(ready, shared.final_end + kPieceSamples);
      finalise(shared, shared.final_end, end);
      shared.final_end = end;
      prefix(shared.sums, end);
    }
  }
}

void contained_prefix_worker(Shared& shared, const SeparationPrefix& prefix) noexcept {
  try {
    prefix_worker(shared, prefix);
  } catch (...) {
    store_fault(shared, kInternal);
  }
}

}  // namespace

const std::vector<float>& blend_weights() {
  static const std::vector<float> weights = [] {
    std::vector<float> w(kSegmentSamples);
    for (std::size_t i = 0; i < kSegmentSamples; ++i) {
      const std::size_t raw = i < kRampPeak ? i + 1 : kSegmentSamples - i;
      w[i] = static_cast<float>(raw) / static_cast<float>(kRampPeak);
    }
    return w;
  }();
  return weights;
}

std::size_t segment_count(std::size_t n) { return (n + kSegmentHop - 1) / kSegmentHop; }

SeparationRounds separation_rounds(const SeparationSpread& spread, std::size_t count) {
  const std::size_t cores = std::max(spread.cores, 1u);
  const std::size_t windows = std::max<std::size_t>(count, 1);
  const std::size_t most = std::clamp<std::size_t>(spread.workers, 1, windows);
  const auto threads_for = [cores](std::size_t sharing) {
    return static_cast<unsigned>(std::max<std::size_t>(cores / sharing, 1));
  };
  // A run's time on n threads, in runs on one thread.
  const auto run_time = [](unsigned n) { return kSerialShare + (1.0 - kSerialShare) / n; };
  SeparationRounds best;
  double best_time = 0.0;
  for (std::size_t workers = most; workers >= 1; --workers) {
    SeparationRounds plan;
    plan.workers = workers;
    plan.threads = threads_for(workers);
    plan.last_round = windows % workers;
    plan.last_threads = plan.last_round > 0 ? threads_for(plan.last_round) : plan.threads;
    const double time = static_cast<double>(windows / workers) * run_time(plan.threads) +
                        (plan.last_round > 0 ? run_time(plan.last_threads) : 0.0);
    // Fewer workers only where they are clearly quicker: the model is rough, and windows side by
    // side are what it knows least about (they share the memory bandwidth).
    if (workers == most || time < best_time * (1.0 - kClearlyQuicker)) {
      best = plan;
      best_time = time;
    }
  }
  return best;
}

unsigned window_threads(const SeparationSpread& spread, std::size_t window, std::size_t count) {
  const SeparationRounds rounds = separation_rounds(spread, count);
  return window + rounds.last_round >= count && rounds.last_round > 0 ? rounds.last_threads : rounds.threads;
}

std::expected<SeparatedSources, std::string> separate(std::span<const float> left,
                                                      std::span<const float> right, unsigned threads,
                                                      const SeparationModel& model,
                                                      const SeparationProgress& progress,
                                                      const std::atomic<bool>& cancel) {
  const ThreadedSeparationModel on_one = [&model](std::span<const float> l, std::span<const float> r,
                                                  unsigned) { return model(l, r); };
  return separate(left, right, SeparationSpread{threads, threads}, on_one, progress, cancel);
}

std::expected<SeparatedSources, std::string> separate(
    std::span<const float> left, std::span<const float> right, const SeparationSpread& spread,
    const ThreadedSeparationModel& model, const SeparationProgress& progress, const std::atomic<bool>& cancel,
    const SeparationPrefix& prefix) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return std::unexpected(std::string("empty audio"));

  double sum = 0.0;
  double square = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = 0.5 * static_cast<double>(left[i] + right[i]);
    sum += m;
    square += m * m;
  }
  const double count_n = static_cast<double>(n);
  const double mean = sum / count_n;
  const double var = square / count_n - mean * mean;
  const double std_dev = std::sqrt(std::max(var, 0.0)) + kStdFloor;

  Shared shared(n, spread, model, progress, cancel);
  shared.left = left.first(n);
  shared.right = right.first(n);
  const std::size_t cores = std::max(spread.cores, 1u);
  shared.added.assign(shared.count, 0);
  shared.mean = mean;
  shared.std_dev = std_dev;

  const std::size_t workers = separation_rounds(spread, shared.count).workers;
  shared.workers_left = workers;
  // Every worker takes the next window until none is left, so workers that run one after
  // another (when fewer threads start) still take every window. The sums come first and the
  // prefix task last: run one after another, the workers find the sums made, and the prefix
  // task finds every worker ended and returns.
  run_tasks(prefix ? workers + 2 : workers + 1, [&](std::size_t k) {
    if (k == 0)
      make_sums(shared);
    else if (k <= workers)
      contained_worker(shared);
    else
      contained_prefix_worker(shared, prefix);
  });

  if (shared.error) return std::unexpected(std::move(*shared.error));
  if (cancel.load(std::memory_order_acquire)) return std::unexpected(std::string("cancelled"));

  const std::size_t start = shared.final_end;
  run_pieces(n - start, cores, kPieceSamples,
             [&](std::size_t begin, std::size_t end) { finalise(shared, start + begin, start + end); });
  return std::move(shared.sums);
}

}  // namespace tamrix::stems
