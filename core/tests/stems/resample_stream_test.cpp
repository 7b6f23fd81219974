/*
 * Checks resample_arriving, which converts a stereo song while a producer is still handing it
 * over, against resample_all on the finished song. The producer gets a ResampleInflow and calls
 * start with the rate, optionally reserve, then append for room, fills it and calls commit. Chunk
 * size, announced length, worker count and the moment the rate arrives must not change a single
 * bit of the result. Failures and exceptions in the producer must come back as error texts.
 */
#include "stems/resample_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "stems/resample.hpp"

// The test's own names (the stems tests are compiled together).
namespace tamrix::stems::arriving_test {
namespace {

struct Song {
  std::vector<float> left, right;
};

// The two sides follow different formulas, so swapped channels cannot go unnoticed, and the values
// depend on the frame index alone, so every call with the same length gives the same song.
Song song(std::size_t frames) {
  Song s{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    const auto t = static_cast<double>(i);
    s.left[i] = static_cast<float>(std::sin(0.031 * t) + 0.2 * std::sin(0.0007 * t * t / 1000.0));
    s.right[i] = static_cast<float>(std::cos(0.017 * t) - (i % 7 == 0 ? 0.25 : 0.0));
  }
  return s;
}

// The emptiness test keeps memcmp away from the data pointers of empty vectors, which may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// How the announced length relates to the real one. Failure messages print the numeric value, 0
// for none up to 3 for more.
enum class Reserve { none, short_of_it, exact, more };

// A producer that gives the song in chunks of `chunk` frames, announcing its length as `reserve`
// says, the rate first.
ResampleProducer chunks_of(const Song& s, std::uint32_t rate, std::size_t chunk, Reserve reserve) {
  // The song is captured by reference and must outlive the returned producer; the other settings
  // are copied. A chunk of 0 would never advance the loop.
  return [&s, rate, chunk, reserve](ResampleInflow& in) -> std::expected<void, std::string> {
    const std::size_t n = s.left.size();
    in.start(rate);
    if (reserve == Reserve::short_of_it) in.reserve(n / 2);
    if (reserve == Reserve::exact) in.reserve(n);
    if (reserve == Reserve::more) in.reserve(2 * n + 100);
    // The last chunk takes what is left: 5003 frames in chunks of 1152 make four full ones and one
    // of 395.
    for (std::size_t at = 0; at < n; at += chunk) {
      const std::size_t frames = std::min(chunk, n - at);
      const StereoRoom room = in.append(frames);
      EXPECT_EQ(room.left.size(), frames);
      std::copy_n(s.left.begin() + static_cast<std::ptrdiff_t>(at), frames, room.left.begin());
      std::copy_n(s.right.begin() + static_cast<std::ptrdiff_t>(at), frames, room.right.begin());
      in.commit();
    }
    return {};
  };
}

// Every way the input may arrive gives the very samples of the whole input converted at once.
TEST(ResampleArriving, SameBitsAsTheWholeInputHoweverItArrives) {
  struct Rates {
    std::uint32_t from, to;
  };
  for (const std::size_t frames : {0u, 1u, 5003u, 150000u}) {
    const Song s = song(frames);
    for (const Rates rt :
         {Rates{48000, 44100}, Rates{22050, 44100}, Rates{96000, 44100}, Rates{44100, 44100}}) {
      const std::span<const float> sides[2] = {s.left, s.right};
      // The reference is made once per rate pair with a fixed worker count, since the count has no
      // influence on the samples.
      const auto want = resample_all(sides, rt.from, rt.to, 8);
      ASSERT_TRUE(want);
      for (const std::size_t chunk : {1u, 1152u, 65536u, 1000000u}) {
        // One frame at a time is tried on the short songs only; 150000 frames would mean that many
        // append and commit calls in each of the 32 combinations of rates, reserve and workers.
        if (chunk == 1 && frames > 5003) continue;
        for (const Reserve reserve : {Reserve::none, Reserve::short_of_it, Reserve::exact, Reserve::more}) {
          for (const std::size_t workers : {1u, 5u}) {
            const auto got = resample_arriving(rt.to, workers, chunks_of(s, rt.from, chunk, reserve));
            ASSERT_TRUE(got) << got.error();
            const std::string where = std::to_string(frames) + " frames " + std::to_string(rt.from) + "->" +
                                      std::to_string(rt.to) + " in chunks of " + std::to_string(chunk) +
                                      ", reserve " + std::to_string(static_cast<int>(reserve)) + ", " +
                                      std::to_string(workers) + " workers";
            EXPECT_EQ(got->from_rate, rt.from) << where;
            // A song of 0 frames passes here as well: the rate is still reported and both sides
            // are empty.
            EXPECT_EQ(got->input_frames, frames) << where;
            ASSERT_TRUE(same_bits(got->left, (*want)[0])) << where;
            ASSERT_TRUE(same_bits(got->right, (*want)[1])) << where;
          }
        }
      }
    }
  }
}

// An input longer than the first room, with no length announced: the room moves while pieces
// are being converted from it.
TEST(ResampleArriving, AnInputThatOutgrowsItsRoomKeepsEverySample) {
  const Song s = song(2'300'000);
  const std::span<const float> sides[2] = {s.left, s.right};
  const auto want = resample_all(sides, 48000, 44100, 16);
  ASSERT_TRUE(want);
  // Chunks of 4608 frames make 500 appends, so the storage has to grow many times over from
  // whatever it began with, while eight workers are available to convert.
  const auto got = resample_arriving(44100, 8, chunks_of(s, 48000, 4608, Reserve::none));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(same_bits(got->left, (*want)[0]));
  EXPECT_TRUE(same_bits(got->right, (*want)[1]));
}

TEST(ResampleArriving, TheRateMayComeAfterTheFirstFramesAndUncommittedFramesAreDropped) {
  const Song s = song(40000);
  const std::span<const float> sides[2] = {s.left, s.right};
  const auto want = resample_all(sides, 32000, 44100, 4);
  ASSERT_TRUE(want);
  const auto got = resample_arriving(44100, 4, [&](ResampleInflow& in) -> std::expected<void, std::string> {
    // Announces far less than the 10000 frames that follow; the figure is a hint and not a limit.
    in.reserve(100);
    StereoRoom room = in.append(10000);
    std::copy_n(s.left.begin(), 10000, room.left.begin());
    std::copy_n(s.right.begin(), 10000, room.right.begin());
    in.commit();
    // The 10000 frames committed before this call must still be converted at the rate given here.
    in.start(32000);
    in.start(8000);  // only the first rate counts
    // The room is fetched again for each append, as the earlier spans cover only the frames they
    // were handed out for.
    room = in.append(30000);
    std::copy_n(s.left.begin() + 10000, 30000, room.left.begin());
    std::copy_n(s.right.begin() + 10000, 30000, room.right.begin());
    in.commit();
    // Without a commit these frames are not input: the count must stay at 40000, and the 9.0
    // values, far above the song's own, must leave no trace in the output.
    room = in.append(500);  // never committed
    std::fill(room.left.begin(), room.left.end(), 9.0f);
    return {};
  });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->input_frames, 40000u);
  EXPECT_TRUE(same_bits(got->left, (*want)[0]));
  EXPECT_TRUE(same_bits(got->right, (*want)[1]));
}

TEST(ResampleArriving, ErrorsAndTheirTexts) {
  const auto one_frame = [](ResampleInflow& in) {
    const StereoRoom room = in.append(1);
    room.left[0] = room.right[0] = 0.5f;
    in.commit();
  };
  struct Case {
    const char* what;
    std::uint32_t to_rate;
    ResampleProducer produce;
    const char* text;
  };
  // A target rate of 0 is an error even when the producer succeeds without frames. A source rate
  // of 0 and a missing one give the same text once frames exist. An error the producer returns is
  // passed on unchanged and wins over the frames already committed, and what it throws is caught
  // and turned into a text.
  const Case cases[] = {
      {"target rate 0", 0, [](ResampleInflow&) -> std::expected<void, std::string> { return {}; },
       "resample: target rate 0"},
      {"the producer's own error, after some frames", 44100,
       [&](ResampleInflow& in) -> std::expected<void, std::string> {
         in.start(48000);
         for (int i = 0; i < 100; ++i) one_frame(in);
         return std::unexpected(std::string("decode error: broken"));
       },
       "decode error: broken"},
      {"frames without a rate", 44100,
       [&](ResampleInflow& in) -> std::expected<void, std::string> {
         one_frame(in);
         return {};
       },
       "resample: source rate 0"},
      {"frames at rate 0", 44100,
       [&](ResampleInflow& in) -> std::expected<void, std::string> {
         in.start(0);
         one_frame(in);
         return {};
       },
       "resample: source rate 0"},
      {"out of memory in the producer", 44100,
       [](ResampleInflow& in) -> std::expected<void, std::string> {
         in.start(48000);
         throw std::bad_alloc();
       },
       "out of memory"},
      {"any other exception", 44100, [](ResampleInflow&) -> std::expected<void, std::string> { throw 7; },
       "internal error"},
  };
  for (const Case& c : cases) {
    const auto got = resample_arriving(c.to_rate, 4, c.produce);
    // Fatal, because error() may be read only when there is no value.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.text) << c.what;
  }
  // No frames and no rate: an empty song, not an error (the caller says what an empty file is).
  const auto empty =
      resample_arriving(44100, 4, [](ResampleInflow&) -> std::expected<void, std::string> { return {}; });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->input_frames, 0u);
  EXPECT_TRUE(empty->left.empty());
}

}  // namespace
}  // namespace tamrix::stems::arriving_test
