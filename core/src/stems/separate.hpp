#pragma once
// Segment-wise source separation: a stereo song at 44,100 Hz is normalised by the statistics of
// its mono mix, cut into windows of kSegmentSamples that overlap by a quarter, each window run
// through the network (a callable handed in) on worker threads that take the next window as they
// become free, and the windows' four sources blended with triangular weights into four mono
// tracks: drums, bass, other, vocals.
#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "stems/spectro.hpp"

namespace tamrix::stems {

inline constexpr std::size_t kSegmentHop = 257985;  // three quarters of a window
inline constexpr std::size_t kSources = 4;          // drums, bass, other, vocals
inline constexpr std::size_t kModelOutputValues = kSources * 2 * kSegmentSamples;

// The network on one window: the left and right windows (kSegmentSamples normalised samples
// each) to kModelOutputValues values, source-major, then channel (left, right), then sample.
// Called from several workers at once.
using SeparationModel = std::function<std::expected<std::vector<float>, std::string>(
    std::span<const float> left, std::span<const float> right)>;

// The same with the number of threads the network may use for this one window.
using ThreadedSeparationModel = std::function<std::expected<std::vector<float>, std::string>(
    std::span<const float> left, std::span<const float> right, unsigned threads)>;

// How a separation spreads over the machine: up to `workers` windows run at once, on `cores`
// threads in all.
struct SeparationSpread {
  unsigned workers = 1;
  unsigned cores = 1;
};

// How the windows of one song run: `workers` at once, each on `threads` threads, and the
// `last_round` windows of a last, partial round (0 when the rounds come out even) on
// `last_threads` each, sharing the cores among themselves so the end of a song leaves none idle.
struct SeparationRounds {
  std::size_t workers = 1;
  unsigned threads = 1;
  std::size_t last_round = 0;
  unsigned last_threads = 1;
};

// The rounds for `count` windows. Windows are taken in order and take about the same time, so
// they run in rounds of as many as there are workers, and a last, partial round leaves the
// workers without a window idle until it ends. The plan is the one of fewest predicted seconds
// among every worker count up to spread.workers (each window's run on cores / workers threads),
// from a model of a run's time on n threads: a share that does not spread over threads plus the
// rest divided by n. So where the windows do not fill the last round (42 windows on 9 workers),
// fewer workers on more threads each (7 on 2) finish sooner; otherwise the most workers the
// memory allows run side by side, which uses the processors best.
SeparationRounds separation_rounds(const SeparationSpread& spread, std::size_t count);

// Threads for window `window` of `count`, as separation_rounds gives them. At least 1.
unsigned window_threads(const SeparationSpread& spread, std::size_t window, std::size_t count);

// The fraction of windows finished, called from the workers once per window.
using SeparationProgress = std::function<void(float fraction)>;

using SeparatedSources = std::array<std::vector<float>, kSources>;

// The blend weights of one window: a ramp rising from 1 / 171,991 to 1 at index 171,990 and
// falling to 1 / 171,991 at the last index.
const std::vector<float>& blend_weights();

// ceil(n / kSegmentHop) windows start every kSegmentHop samples.
std::size_t segment_count(std::size_t n);

// The four sources of n = min(left, right) samples each. Runs min(windows, max(threads, 1))
// workers and returns once all have ended. Errors: "empty audio"; the model's own text (the last
// one stored when several windows fail; it stops the other workers before their next window);
// "cancelled" when the flag is seen between windows; "internal error" when a worker fails;
// "out of memory" when the sums of the song do not fit.
std::expected<SeparatedSources, std::string> separate(std::span<const float> left,
                                                      std::span<const float> right, unsigned threads,
                                                      const SeparationModel& model,
                                                      const SeparationProgress& progress,
                                                      const std::atomic<bool>& cancel);

// Told that the first `ready` samples of the four sources are final in `sources` (each track is
// as long as the song from the start; what lies past `ready` is not yet). Called from a task of
// its own beside the workers, with `ready` growing, as the windows covering the song's start
// end, so that the caller can work on the sources' start while the later windows still run;
// never for the stretch the last windows cover, nor after the separation has returned.
using SeparationPrefix = std::function<void(const SeparatedSources& sources, std::size_t ready)>;

// The same, each window run on window_threads(spread, window, count) threads; the workers of
// separation_rounds(spread, windows), and one task more for `prefix` when there is one. An exception
// thrown by `prefix` ends the separation with "internal error".
std::expected<SeparatedSources, std::string> separate(
    std::span<const float> left, std::span<const float> right, const SeparationSpread& spread,
    const ThreadedSeparationModel& model, const SeparationProgress& progress, const std::atomic<bool>& cancel,
    const SeparationPrefix& prefix = {});

}  // namespace tamrix::stems
