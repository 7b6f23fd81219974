// How a song's separation spreads over the machine: the workers and cores chosen from the
// processors and the memory, the threads of each window's run, and a real network's stems that
// come out the same whatever the spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "signals/signals.hpp"
#include "stemjob/job.hpp"
#include "stemjob/model.hpp"
#include "stems/separate.hpp"
#include "stems/stems_format.hpp"

namespace tamrix::test {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;

TEST(StemSpread, WorkersFillTheCoresTheMemoryAllowsAndTheRoundsComeOutEven) {
  struct Case {
    unsigned cores;
    std::optional<std::uint64_t> memory;
    std::size_t windows;
    unsigned workers, split_cores;  // the spread
    std::vector<unsigned> threads;  // of windows 0, 1, ... in order
  };
  const std::vector<Case> cases = {
      // 8 processors, plenty of memory: 7 windows at once; a 60 s song's last 4 cannot share 7.
      {8, 64 * GiB, 11, 7, 7, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      // a song of one window gets every core; three windows share them
      {8, 64 * GiB, 1, 7, 7, {7}},
      {8, 64 * GiB, 3, 7, 7, {2, 2, 2}},
      // a last round of 3 windows on 7 cores: 2 threads each
      {8, 64 * GiB, 10, 7, 7, {1, 1, 1, 1, 1, 1, 1, 2, 2, 2}},
      // the memory allows 3 workers: 16 processors become 5 threads per run, 7 at the end
      {16, 8 * GiB, 8, 3, 15, {5, 5, 5, 5, 5, 5, 7, 7}},
      // memory for one worker: its runs take all 7 cores
      {8, 4 * GiB, 2, 1, 7, {7, 7}},
      // unknown memory: 2 workers
      {8, std::nullopt, 3, 2, 7, {3, 3, 7}},
      // the cap of 12 workers on 16 processors; a last round of 6
      {16, 128 * GiB, 18, 12, 15, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
      // 16 processors and memory for 9 workers leave 6 cores without a worker; a 4-minute song's
      // 42 windows would also leave 9 at once a last round of 6. 7 at once on 2 threads each run
      // in 6 even rounds and use 14 of the 15 cores.
      {16, 23 * GiB, 42, 9, 15, std::vector<unsigned>(42, 2u)},
      // 45 windows: the same 7 workers, and a last round of 3 on 5 threads each
      {16, 23 * GiB, 45, 9, 15,
       [] {
         std::vector<unsigned> t(42, 2u);
         t.insert(t.end(), {5u, 5u, 5u});
         return t;
       }()},
      // 64 processors, memory for 10 workers
      {64, 24 * GiB, 10, 10, 63, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
      // two processors or one: one worker on one thread
      {2, 64 * GiB, 2, 1, 1, {1, 1}},
      {1, 64 * GiB, 1, 1, 1, {1}},
  };
  for (const Case& c : cases) {
    const stems::SeparationSpread spread = stemjob::stem_spread_for(c.cores, c.memory);
    EXPECT_EQ(spread.workers, c.workers) << c.cores << " cores, " << c.windows << " windows";
    EXPECT_EQ(spread.cores, c.split_cores) << c.cores;
    EXPECT_EQ(spread.workers, stemjob::stem_threads_for(c.cores, c.memory));
    std::vector<unsigned> threads;
    for (std::size_t w = 0; w < c.windows; ++w)
      threads.push_back(stems::window_threads(spread, w, c.windows));
    EXPECT_EQ(threads, c.threads) << c.cores << " cores, " << c.windows << " windows";
  }
}

// Whatever the song's length, the windows of one round never ask for more threads than the
// split's cores, and a round's windows leave fewer cores idle than one more thread each needs.
TEST(StemSpread, NoRoundAsksForMoreThanTheCores) {
  for (unsigned cores = 1; cores <= 33; cores += 4)
    for (unsigned workers = 1; workers <= 12; ++workers)
      for (std::size_t windows = 1; windows <= 40; ++windows) {
        const stems::SeparationSpread spread{workers, cores};
        const std::size_t running = stems::separation_rounds(spread, windows).workers;
        EXPECT_LE(running, std::min<std::size_t>(workers, windows));
        for (std::size_t first = 0; first < windows; first += running) {
          const std::size_t last = std::min(first + running, windows);
          std::size_t used = 0;
          for (std::size_t w = first; w < last; ++w) used += stems::window_threads(spread, w, windows);
          const std::size_t in_round = last - first;
          EXPECT_LE(used, std::max<std::size_t>(cores, in_round))
              << cores << " " << workers << " " << windows;
          EXPECT_LT(cores - std::min<std::size_t>(used, cores), in_round)
              << cores << " " << workers << " " << windows << " from " << first;
        }
      }
  const stems::SeparationSpread here = stemjob::stem_spread();
  EXPECT_GE(here.workers, 1u);
  EXPECT_LE(here.workers, here.cores);
  EXPECT_EQ(here.workers, stemjob::stem_threads());
}

// The real network behind a wrapper that notes the thread counts its runs were given.
class CountingNetwork final : public stemjob::Network {
 public:
  explicit CountingNetwork(std::shared_ptr<const stemjob::Network> real) : real_(std::move(real)) {}
  std::expected<std::vector<std::span<const float>>, std::string> run(std::span<const float> wave,
                                                                      std::span<const float> spectrogram,
                                                                      unsigned threads) const override {
    {
      std::lock_guard hold(lock_);
      seen_.insert(threads);
    }
    return real_->run(wave, spectrogram, threads);
  }
  void release_run_states() const override { real_->release_run_states(); }
  std::size_t run_states() const override { return real_->run_states(); }
  std::set<unsigned> seen() const {
    std::lock_guard hold(lock_);
    return seen_;
  }

 private:
  std::shared_ptr<const stemjob::Network> real_;
  mutable std::mutex lock_;
  mutable std::set<unsigned> seen_;
};

// Largest difference between two tracks over the louder one's peak; 1 when the lengths differ.
template <class Track>
double relative_peak_difference(const Track& a, const Track& b) {
  if (a.size() != b.size()) return 1.0;
  double peak = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    peak = std::max({peak, std::abs(double(a[i])), std::abs(double(b[i]))});
    worst = std::max(worst, std::abs(double(a[i]) - double(b[i])));
  }
  return peak > 0.0 ? worst / peak : worst;
}

// Spreads whose windows all run on one thread give the same stems file byte for byte; runs on
// more threads agree to rounding (oneDNN's gemm may split a sum over its threads, so its terms
// are added in another order on some machines).
TEST(StemSpread, AnySpreadGivesTheSameStemsFile) {
  auto loaded = stemjob::load_model(std::filesystem::path(TAMRIX_TEST_MODELS) / "hybrid.onnx");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto counting = std::make_shared<const CountingNetwork>(loaded->network);
  const stemjob::StemModel model{loaded->spectro, counting};
  // Three windows and a bit: a last round of one window when two run at once.
  const signals::StereoSong song = signals::demo_song(14.0, stemjob::kSeparationRate);
  const decode::StereoAudio audio{song.left, song.right, stemjob::kSeparationRate};
  ASSERT_EQ(stems::segment_count(audio.left.size()), 3u);
  const std::atomic<bool> cancel{false};

  struct Made {
    stems::SeparationSpread spread;
    bool one_thread_runs;
  };
  std::vector<std::uint8_t> first_bytes;
  std::optional<stemjob::StemTracks> first;
  for (const Made made : {Made{{1, 1}, true}, Made{{2, 5}, false}, Made{{3, 3}, true}, Made{{1, 4}, false}}) {
    const stems::SeparationSpread spread = made.spread;
    auto tracks = stemjob::split_song(model, audio, spread, {}, cancel);
    ASSERT_TRUE(tracks.has_value()) << tracks.error();
    std::vector<stems::StemTrack> named;
    for (std::size_t i = 0; i < stemjob::kStemNames.size(); ++i)
      named.push_back({std::string(stemjob::kStemNames[i]), (*tracks)[i]});
    const std::vector<std::uint8_t> bytes = stems::stems_bytes(stemjob::kStemsRate, named);
    if (!first) {
      first_bytes = bytes;
      first = std::move(*tracks);
      continue;
    }
    const std::string where =
        std::to_string(spread.workers) + " workers on " + std::to_string(spread.cores) + " cores";
    if (made.one_thread_runs) {
      EXPECT_TRUE(bytes == first_bytes) << where;
    }
    EXPECT_EQ(bytes.size(), first_bytes.size()) << where;
    for (std::size_t i = 0; i < first->size(); ++i)
      EXPECT_LE(relative_peak_difference((*tracks)[i], (*first)[i]), 1e-4) << where << ", track " << i;
  }
  // The runs were really given 1, 2 (two at once on 5), 5 (the last round) and 4 threads.
  EXPECT_EQ(counting->seen(), (std::set<unsigned>{1, 2, 4, 5}));
  counting->release_run_states();
}

}  // namespace
}  // namespace tamrix::test
