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

// How many threads a window's run may use from now on, asked again as the run goes.
using ThreadCount = std::function<unsigned()>;

// The same with the number of threads the network may use for this one window: it starts on
// `threads`, and where it can change its count as it goes (between the network's steps) it
// asks `now` (which may be empty: the count stays) and uses what it answers from there on.
using ThreadedSeparationModel = std::function<std::expected<std::vector<float>, std::string>(
    std::span<const float> left, std::span<const float> right, unsigned threads, const ThreadCount& now)>;

// How a separation spreads over the machine: up to `workers` windows run at once, on `cores`
// threads in all.
struct SeparationSpread {
  unsigned workers = 1;
  unsigned cores = 1;
};

// Threads for window `window` of `count`. The workers that run (no more than the windows)
// share the cores evenly. Windows are taken in order and take about the same time, so they run
// in rounds of that many; the windows of a last, partial round share the cores among
// themselves instead, so the end of a song does not leave cores idle. At least 1.
unsigned window_threads(const SeparationSpread& spread, std::size_t window, std::size_t count);

// The cores of one separation as its workers hold them. A worker holds the threads of the
// window it runs (window_threads), from one window to its next, and gives them back when it
// ends. Once the windows run out, the workers that end leave their cores idle while the others
// finish their last windows, which take several seconds each and, on a machine whose cores
// differ in speed, end seconds apart: the windows still running take the freed cores up as they
// go, each up to ceil(cores / workers still running), the count spread over the windows left.
// A window's outputs are the same at any thread count, so the timing this depends on does not
// change them. Each hold is used by its own worker only; the share is used by all at once.
class CoreShare {
 public:
  class Hold {
   public:
    unsigned threads() const { return static_cast<unsigned>(threads_); }

   private:
    friend class CoreShare;
    int threads_ = 0;
  };

  // `workers` workers that share `cores` (at least 1) threads.
  CoreShare(unsigned cores, std::size_t workers);

  // The worker starts a window on `threads`: it holds that many from now, the difference to
  // what it held taken from or given back to the free cores (which may go below none while a
  // last round's windows start on more threads than the others give back).
  void start_window(Hold& hold, unsigned threads);
  // The threads its window may use now: what it holds, with one free core added when there is
  // one and the window holds less than its cap.
  unsigned grow(Hold& hold);
  // The worker ends: its threads are free.
  void leave(Hold& hold);

  int free_cores() const { return free_.load(std::memory_order_relaxed); }

 private:
  const int cores_;
  std::atomic<int> free_;
  std::atomic<int> running_;
};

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
// "cancelled" when the flag is seen between windows; "internal error" when a worker fails.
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

// The same, each window started on window_threads(spread, window, count) threads and growing
// as the cores of workers that have run out of windows free up (CoreShare); min(windows,
// max(spread.workers, 1)) workers, and one task more for `prefix` when there is one. An exception
// thrown by `prefix` ends the separation with "internal error".
std::expected<SeparatedSources, std::string> separate(
    std::span<const float> left, std::span<const float> right, const SeparationSpread& spread,
    const ThreadedSeparationModel& model, const SeparationProgress& progress, const std::atomic<bool>& cancel,
    const SeparationPrefix& prefix = {});

}  // namespace tamrix::stems
