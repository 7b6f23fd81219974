#include "stems/separate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tamrix::stems {
namespace {

using Output = std::expected<std::vector<float>, std::string>;

// A song whose samples tell their position: left i -> 0.001 * (i mod 1000) - 0.3, right a
// little different, so that windows can be checked sample by sample after normalisation.
struct Song {
  std::vector<float> left, right;
  double mean = 0.0, std_dev = 0.0;

  explicit Song(std::size_t n) : left(n), right(n) {
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = 0.001f * static_cast<float>(i % 1000) - 0.3f;
      right[i] = 0.0005f * static_cast<float>(i % 777) + 0.1f;
    }
    double sum = 0.0, square = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double m = 0.5 * static_cast<double>(left[i] + right[i]);
      sum += m;
      square += m * m;
    }
    mean = sum / static_cast<double>(n);
    std_dev = std::sqrt(std::max(square / static_cast<double>(n) - mean * mean, 0.0)) + 1e-8;
  }
  float norm_left(std::size_t i) const {
    return static_cast<float>((static_cast<double>(left[i]) - mean) / std_dev);
  }
  float norm_right(std::size_t i) const {
    return static_cast<float>((static_cast<double>(right[i]) - mean) / std_dev);
  }
};

// Source c gives (c + 1) x the window on both channels: blending identical values cancels the
// weights, so every sample comes back as mean + (c + 1) x its normalised mono value.
Output scaled_copy(std::span<const float> left, std::span<const float> right) {
  std::vector<float> out(kModelOutputValues);
  for (std::size_t c = 0; c < kSources; ++c) {
    const float k = static_cast<float>(c + 1);
    for (std::size_t t = 0; t < kSegmentSamples; ++t) {
      out[(2 * c) * kSegmentSamples + t] = k * left[t];
      out[(2 * c + 1) * kSegmentSamples + t] = k * right[t];
    }
  }
  return out;
}

std::atomic<bool> no_cancel{false};

TEST(Separate, BlendWeightsRampOnceToTheirPeak) {
  const auto& w = blend_weights();
  ASSERT_EQ(w.size(), kSegmentSamples);
  EXPECT_FLOAT_EQ(w[0], 1.0f / 171991.0f);
  EXPECT_EQ(w[171990], 1.0f);
  EXPECT_FLOAT_EQ(w[171991], 171989.0f / 171991.0f);
  EXPECT_FLOAT_EQ(w[kSegmentSamples - 1], 1.0f / 171991.0f);
  EXPECT_FLOAT_EQ(w[kSegmentSamples - 4], 4.0f / 171991.0f);
  EXPECT_TRUE(std::is_sorted(w.begin(), w.begin() + 171991));
}

TEST(Separate, EveryLengthComesBackThroughItsWindows) {
  struct Case {
    std::size_t n, segments;
    unsigned threads;
  };
  for (const Case c :
       {Case{1000, 1, 4}, Case{257985, 1, 1}, Case{257986, 2, 2}, Case{343980, 2, 0}, Case{600001, 3, 8}}) {
    EXPECT_EQ(segment_count(c.n), c.segments);
    const Song song(c.n);
    std::atomic<std::size_t> calls{0};
    auto got = separate(
        song.left, song.right, c.threads,
        [&](std::span<const float> l, std::span<const float> r) {
          ++calls;
          return scaled_copy(l, r);
        },
        {}, no_cancel);
    ASSERT_TRUE(got.has_value()) << c.n;
    EXPECT_EQ(calls.load(), c.segments);
    for (std::size_t s = 0; s < kSources; ++s) {
      ASSERT_EQ((*got)[s].size(), c.n);
      for (std::size_t i = 0; i < c.n; i += 997) {
        const double mono = 0.5 * static_cast<double>(song.norm_left(i) + song.norm_right(i));
        const double want = song.mean + song.std_dev * static_cast<double>(s + 1) * mono;
        ASSERT_NEAR((*got)[s][i], want, 2e-5) << c.n << " source " << s << " sample " << i;
      }
    }
  }
}

TEST(Separate, WindowsHoldTheSongWhereItIsAndZerosElsewhere) {
  struct Case {
    std::size_t n;
    std::size_t window;      // which window to look at (one worker: windows come in order)
    std::size_t song_first;  // the song sample at the first window sample that holds one
    std::size_t zeros_before, samples;
  };
  // A short song lies in the middle of its window; the short last segment of 343,980 samples
  // holds the song's samples 128,993 .. 343,979, then 128,993 zeros.
  for (const Case c :
       {Case{1001, 0, 0, 171489, 1001}, Case{343980, 1, 128993, 0, 214987}, Case{343980, 0, 0, 0, 343980}}) {
    const Song song(c.n);
    std::size_t call = 0;
    std::vector<float> seen_left, seen_right;
    auto got = separate(
        song.left, song.right, 1,
        [&](std::span<const float> l, std::span<const float> r) -> Output {
          EXPECT_EQ(l.size(), kSegmentSamples);
          EXPECT_EQ(r.size(), kSegmentSamples);
          if (call++ == c.window) {
            seen_left.assign(l.begin(), l.end());
            seen_right.assign(r.begin(), r.end());
          }
          return std::vector<float>(kModelOutputValues);
        },
        {}, no_cancel);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(seen_left.size(), kSegmentSamples);
    for (std::size_t j = 0; j < kSegmentSamples; ++j) {
      const bool inside = j >= c.zeros_before && j < c.zeros_before + c.samples;
      const std::size_t i = c.song_first + (j - c.zeros_before);
      ASSERT_EQ(seen_left[j], inside ? song.norm_left(i) : 0.0f) << c.n << " " << j;
      ASSERT_EQ(seen_right[j], inside ? song.norm_right(i) : 0.0f) << c.n << " " << j;
    }
  }
}

TEST(Separate, OverlapsBlendByTheWeightsOfBothWindows) {
  // Window k answers k + 1 on every source and channel: inside the overlap the result is the
  // weighted mean of 1 and 2.
  constexpr std::size_t n = 343980;
  const Song song(n);
  std::size_t call = 0;
  auto got = separate(
      song.left, song.right, 1,
      [&](std::span<const float>, std::span<const float>) -> Output {
        return std::vector<float>(kModelOutputValues, static_cast<float>(++call));
      },
      {}, no_cancel);
  ASSERT_TRUE(got.has_value());
  const auto& w = blend_weights();
  for (std::size_t i :
       {std::size_t{0}, std::size_t{257984}, std::size_t{257985}, std::size_t{300000}, std::size_t{343979}}) {
    double first = w[i], second = 0.0;
    if (i >= kSegmentHop) second = w[i - kSegmentHop];
    const double blended = (first * 1.0 + second * 2.0) / (first + second);
    for (std::size_t s = 0; s < kSources; ++s)
      EXPECT_NEAR((*got)[s][i], song.mean + song.std_dev * blended, 1e-5) << i;
  }
}

TEST(Separate, SilenceAndUnevenChannels) {
  const std::vector<float> quiet(5000, 0.25f);
  bool windows_zero = true;
  auto got = separate(
      quiet, std::vector<float>(9000, 0.25f), 1,
      [&](std::span<const float> l, std::span<const float> r) -> Output {
        windows_zero = std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }) &&
                       std::all_of(r.begin(), r.end(), [](float v) { return v == 0.0f; });
        return std::vector<float>(kModelOutputValues, 1000.0f);
      },
      {}, no_cancel);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(windows_zero);
  EXPECT_EQ((*got)[0].size(), 5000u);                        // cut to the shorter channel
  EXPECT_NEAR((*got)[3][4999], 0.25 + 1e-8 * 1000.0, 1e-7);  // std is the floor 1e-8

  std::size_t calls = 0;
  auto model = [&](std::span<const float>, std::span<const float>) -> Output {
    ++calls;
    return std::vector<float>(kModelOutputValues);
  };
  for (auto [l, r] : {std::pair<std::size_t, std::size_t>{0, 100}, {100, 0}}) {
    auto empty = separate(std::vector<float>(l), std::vector<float>(r), 2, model, {}, no_cancel);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "empty audio");
  }
  EXPECT_EQ(calls, 0u);
}

TEST(Separate, ErrorsAndCancellationStopTheRemainingWindows) {
  const Song song(5 * kSegmentHop);  // five windows
  struct Case {
    const char* name;
    bool cancel_before, cancel_in_model, fail, throw_in_model;
    unsigned threads;
    std::string want;
    std::size_t max_calls;
  };
  for (const Case& c : {Case{"cancel before", true, false, false, false, 4, "cancelled", 0},
                        Case{"cancel during", false, true, false, false, 1, "cancelled", 1},
                        Case{"model fails", false, false, true, false, 1, "model run: broken", 1},
                        Case{"error wins over cancel", false, true, true, false, 1, "model run: broken", 1},
                        Case{"failing on every worker", false, false, true, false, 4, "model run: broken", 4},
                        Case{"model throws", false, false, false, true, 2, "internal error: no memory", 2}}) {
    std::atomic<bool> cancel{c.cancel_before};
    std::atomic<std::size_t> calls{0};
    std::atomic<int> progress{0};
    auto got = separate(
        song.left, song.right, c.threads,
        [&](std::span<const float>, std::span<const float>) -> Output {
          ++calls;
          if (c.cancel_in_model) cancel = true;
          if (c.throw_in_model) throw std::runtime_error("no memory");
          if (c.fail) return std::unexpected(std::string("model run: broken"));
          return std::vector<float>(kModelOutputValues);
        },
        [&](float) { ++progress; }, cancel);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    EXPECT_LE(calls.load(), c.max_calls) << c.name;
    if (c.fail || c.throw_in_model) {
      EXPECT_EQ(progress.load(), 0) << c.name;
    }
  }
}

TEST(Separate, ProgressCountsFinishedWindowsOnceEach) {
  const Song song(5 * kSegmentHop);
  for (unsigned threads : {1u, 3u}) {
    std::mutex lock;
    std::vector<float> seen;
    std::set<std::thread::id> workers;
    auto got = separate(
        song.left, song.right, threads,
        [&](std::span<const float>, std::span<const float>) -> Output {
          {
            std::lock_guard hold(lock);
            workers.insert(std::this_thread::get_id());
          }
          return std::vector<float>(kModelOutputValues);
        },
        [&](float f) {
          std::lock_guard hold(lock);
          seen.push_back(f);
        },
        no_cancel);
    ASSERT_TRUE(got.has_value());
    EXPECT_LE(workers.size(), threads);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);  // the caller only waits
    if (threads > 1) std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f})) << threads;
  }
}

}  // namespace
}  // namespace tamrix::stems

namespace tamrix::stems {
namespace {

// Each window's run gets the threads of its round: with 3 workers on 6 cores, 7 windows run as
// two full rounds of 2 threads each and a last round of one window on all 6. The tracks are
// those of the plain model, and every window is run once.
TEST(Separate, EachWindowRunsOnTheThreadsOfItsRound) {
  const std::size_t n = 6 * kSegmentHop + 1000;  // 7 windows
  ASSERT_EQ(segment_count(n), 7u);
  const Song song(n);
  std::mutex lock;
  std::multiset<unsigned> threads_seen;
  const ThreadedSeparationModel model = [&](std::span<const float> l, std::span<const float> r,
                                            unsigned threads) {
    {
      std::lock_guard hold(lock);
      threads_seen.insert(threads);
    }
    return scaled_copy(l, r);
  };
  auto got = separate(song.left, song.right, SeparationSpread{3, 6}, model, {}, no_cancel);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(threads_seen, (std::multiset<unsigned>{2, 2, 2, 2, 2, 2, 6}));
  auto plain = separate(song.left, song.right, 3, scaled_copy, {}, no_cancel);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*got, *plain);
}

}  // namespace
}  // namespace tamrix::stems

namespace tamrix::stems {
namespace {

// The finished start of the sources is handed over while later windows run: growing, never
// reaching the last window, and already holding the very samples the separation returns. One
// worker takes the windows in order, and each window's run waits until the start before it has
// been handed over, so the hand-overs do not depend on how the threads happen to run.
TEST(Separate, TheFinishedStartIsHandedOverWhileLaterWindowsRun) {
  const std::size_t n = 4 * kSegmentHop + 5000;  // 5 windows
  const Song song(n);
  const auto want = separate(song.left, song.right, 1, scaled_copy, {}, no_cancel);
  ASSERT_TRUE(want.has_value());

  std::mutex lock;
  std::condition_variable handed;
  std::vector<std::size_t> readies;
  bool start_as_returned = true;
  std::size_t window = 0;
  bool waited_too_long = false;
  const ThreadedSeparationModel model = [&](std::span<const float> l, std::span<const float> r, unsigned) {
    std::unique_lock hold(lock);
    const std::size_t before = window++ * kSegmentHop;
    waited_too_long = waited_too_long || !handed.wait_for(hold, std::chrono::seconds(60), [&] {
      return before == 0 || (!readies.empty() && readies.back() >= before);
    });
    return scaled_copy(l, r);
  };
  const SeparationPrefix prefix = [&](const SeparatedSources& sources, std::size_t ready) {
    bool same = true;
    for (std::size_t c = 0; c < kSources; ++c)
      same = same && std::equal(sources[c].begin(), sources[c].begin() + static_cast<std::ptrdiff_t>(ready),
                                (*want)[c].begin());
    std::lock_guard hold(lock);
    start_as_returned = start_as_returned && same;
    readies.push_back(ready);
    handed.notify_all();
  };
  const auto got = separate(song.left, song.right, SeparationSpread{1, 2}, model, {}, no_cancel, prefix);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_FALSE(waited_too_long);
  EXPECT_TRUE(*got == *want);
  EXPECT_TRUE(start_as_returned);
  ASSERT_FALSE(readies.empty());
  EXPECT_TRUE(std::is_sorted(readies.begin(), readies.end()));
  EXPECT_GE(readies.back(), 3 * kSegmentHop);
  EXPECT_LE(readies.back(), 4 * kSegmentHop);  // the last window's stretch is left to the end
}

// A hand-over that throws ends the separation with an internal error that keeps the exception's
// text. The second window's run
// waits until the hand-over has been tried.
TEST(Separate, AFailingHandOverEndsTheSeparation) {
  const Song song(3 * kSegmentHop);
  std::mutex lock;
  std::condition_variable tried_changed;
  bool tried = false;
  std::size_t window = 0;
  const ThreadedSeparationModel model = [&](std::span<const float> l, std::span<const float> r, unsigned) {
    std::unique_lock hold(lock);
    if (window++ > 0) tried_changed.wait_for(hold, std::chrono::seconds(60), [&] { return tried; });
    return scaled_copy(l, r);
  };
  const SeparationPrefix prefix = [&](const SeparatedSources&, std::size_t) {
    {
      std::lock_guard hold(lock);
      tried = true;
    }
    tried_changed.notify_all();
    throw std::runtime_error("full");
  };
  const auto got = separate(song.left, song.right, SeparationSpread{1, 1}, model, {}, no_cancel, prefix);
  EXPECT_TRUE(tried);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "internal error: full");
}

}  // namespace
}  // namespace tamrix::stems
