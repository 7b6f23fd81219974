/*
 * Checks which frames of a loudness curve count as music: the range runs from the first to the
 * last frame less than 45 dB below the loudest, so quiet or NaN frames between them stay inside.
 */
#include "analysis/signal/onset_features.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace tamrix::analysis {
namespace {

TEST(MusicFrames, FirstAndLastFramesWithinTheRangeOfTheLoudest) {
  struct Case {
    std::vector<float> loud_db;
    std::optional<MusicFrames> want;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{}, std::nullopt},
      {{nan, nan}, std::nullopt},
      {{-250.0f, -260.0f}, std::nullopt},  // nothing above the -200 dB floor's range
      {{-90.0f, -50.0f, -5.0f, -49.0f, -60.0f}, MusicFrames{2, 3}},
      {{-50.0f, -5.0f, -50.0f}, MusicFrames{1, 1}},  // exactly 45 dB down is not music
      {{nan, -10.0f, nan, -20.0f, nan}, MusicFrames{1, 3}},
      {{-220.0f, -240.0f}, MusicFrames{0, 1}},  // quiet throughout: measured from -200 dB
  };
  for (const Case& c : cases) {
    const std::optional<MusicFrames> got = music_frames(c.loud_db);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->first, c.want->first);
      EXPECT_EQ(got->last, c.want->last);
    }
  }
  // A peak of -300 dB is raised to the -200 dB floor and NaN is skipped, which puts the music
  // limit at -245 dB.
  EXPECT_EQ(loudest_db(std::vector<float>{nan, -300.0f}), -200.0f);
}

}  // namespace
}  // namespace tamrix::analysis
