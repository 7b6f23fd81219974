// The sinks that collect decoded chunks.
#include "decode/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tamrix::decode {
namespace {

TEST(MonoSink, KeepsMonoAsItIsAndAveragesWholeFrames) {
  MonoSink sink;
  const std::vector<float> one{0.25f, -0.5f};
  sink.push(one, 1);
  // Two channels, 7 values: three whole frames, the 7th value is dropped.
  const std::vector<float> two{1.0f, 0.0f, 0.5f, 0.25f, -1.0f, -0.5f, 9.0f};
  sink.push(two, 2);
  EXPECT_EQ(sink.samples, (std::vector<float>{0.25f, -0.5f, 0.5f, 0.375f, -0.75f}));
}

TEST(MonoSink, SixChannelsGiveTheirMeanInF32) {
  MonoSink sink;
  const std::vector<float> six{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1, 1, 1, 1, 1, 1};
  sink.push(six, 6);
  ASSERT_EQ(sink.samples.size(), 2u);
  float sum = 0.0f;
  for (int c = 0; c < 6; ++c) sum += six[c];
  EXPECT_EQ(sink.samples[0], sum * (1.0f / 6.0f));
  EXPECT_EQ(sink.samples[1], 6.0f * (1.0f / 6.0f));
}

TEST(MonoSink, NegativeZeroSumsFromPositiveZero) {
  // The sum starts at +0, so a frame of two negative zeros gives +0.
  MonoSink sink;
  const std::vector<float> zeros{-0.0f, -0.0f};
  sink.push(zeros, 2);
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_FALSE(std::signbit(sink.samples[0]));
}

TEST(StereoSink, MonoGoesToBothSidesAndExtraChannelsAreIgnored) {
  StereoSink sink;
  const std::vector<float> one{0.5f};
  sink.push(one, 1);
  const std::vector<float> three{1, 2, 3, 4, 5, 6, 7};  // 2 frames of 3 channels, 1 value left over
  sink.push(three, 3);
  const std::vector<float> two{-1, -2, -3};  // 1 frame, 1 value left over
  sink.push(two, 2);
  EXPECT_EQ(sink.left, (std::vector<float>{0.5f, 1, 4, -1}));
  EXPECT_EQ(sink.right, (std::vector<float>{0.5f, 2, 5, -2}));
}

TEST(Sinks, ReserveChangesNoContent) {
  MonoSink mono;
  mono.samples = {1, 2};
  mono.reserve(1000);
  EXPECT_EQ(mono.samples, (std::vector<float>{1, 2}));
  EXPECT_GE(mono.samples.capacity(), 1002u);
  StereoSink stereo;
  stereo.reserve(500);
  EXPECT_TRUE(stereo.left.empty());
  EXPECT_GE(stereo.left.capacity(), 500u);
  EXPECT_GE(stereo.right.capacity(), 500u);
}

}  // namespace
}  // namespace tamrix::decode
