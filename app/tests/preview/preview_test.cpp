// The preview reduction: header, frame count and the box average per rate.
#include "preview/preview.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using tamrix::preview::preview_bytes;

// Reads the header numbers low byte first, whatever the machine's own order.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// Samples follow the 8-byte header, two bytes each, low byte first.
std::int16_t sample_at(const std::vector<std::uint8_t>& b, std::size_t i) {
  const std::size_t at = 8 + 2 * i;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | b[at + 1] << 8));
}

// Samples whose neighbours differ, so every average tells which samples went in: a saw
// of period 997 within [-0.5, 0.5).
std::vector<float> ramp(std::size_t len) {
  std::vector<float> s(len);
  for (std::size_t k = 0; k < len; ++k) s[k] = static_cast<float>(k % 997) / 997.0f - 0.5f;
  return s;
}

// The cast drops the fraction, so values are cut towards zero and not rounded.
std::int16_t expected_of(float mean) { return static_cast<std::int16_t>(mean * 32767.0f); }

TEST(PreviewBytes, At44100EachOutputAveragesThreeNeighboursAndTheFirstTwo) {
  // The step is exactly 2, so output i is centred on input 2i. Output 0 has no left neighbour and
  // averages two samples; the last, 220499, averages inputs 440997 to 440999 and ends on the final
  // one.
  const auto s = ramp(441'000);
  const auto bytes = preview_bytes(s, 44'100).value();
  EXPECT_EQ(u32_at(bytes, 0), 22'050u);
  EXPECT_EQ(u32_at(bytes, 4), 220'500u);
  ASSERT_EQ(bytes.size(), 8u + 2u * 220'500u);
  EXPECT_EQ(sample_at(bytes, 0), expected_of((s[0] + s[1]) / 2.0f));
  for (std::size_t i : {1u, 2u, 1000u, 220'499u}) {
    EXPECT_EQ(sample_at(bytes, i), expected_of((s[2 * i - 1] + s[2 * i] + s[2 * i + 1]) / 3.0f)) << i;
  }
}

TEST(PreviewBytes, At48000TheWindowFollowsTheTruncatedCentre) {
  const auto s = ramp(48'000);
  const auto bytes = preview_bytes(s, 48'000).value();
  const double step = 48'000.0 / 22'050.0;
  // 48000 / (48000 / 22050) lands just below 22050 in 64-bit floating point.
  ASSERT_EQ(u32_at(bytes, 4), 22'049u);
  for (std::size_t i : {0u, 1u, 7u, 22'048u}) {
    // The step is about 2.177, so output 7 falls at 15.24, is centred on 15 and averages inputs 14
    // to 16.
    const auto c = static_cast<std::size_t>(step * static_cast<double>(i));
    // The index is unsigned, so a centre of 0 must not have 1 taken from it.
    const std::size_t lo = c == 0 ? 0 : c - 1;
    const std::size_t hi = std::min<std::size_t>(s.size(), c + 2);
    float sum = 0.0f;
    // Summed in float from low to high, because another order or width could round differently and
    // change the cut sample.
    for (std::size_t k = lo; k < hi; ++k) sum += s[k];
    EXPECT_EQ(sample_at(bytes, i), expected_of(sum / static_cast<float>(hi - lo))) << i;
  }
}

TEST(PreviewBytes, AtOrBelowThePreviewRateSamplesAreTakenOneByOne) {
  const auto s = ramp(1600);
  const auto same = preview_bytes(s, 22'050).value();
  ASSERT_EQ(u32_at(same, 4), 1600u);
  for (std::size_t i : {0u, 1u, 1599u}) EXPECT_EQ(sample_at(same, i), expected_of(s[i]));

  const auto low = preview_bytes(s, 16'000).value();
  const double step = 16'000.0 / 22'050.0;
  // The count is derived with the same division, so any rounding in the step affects both sides
  // alike.
  ASSERT_EQ(u32_at(low, 4), static_cast<std::uint32_t>(1600.0 / step));
  for (std::size_t i : {0u, 3u, 2204u}) {
    // Here the step is about 0.726, so inputs repeat: outputs 0 and 1 both take input 0, and
    // output 3 takes input 2.
    EXPECT_EQ(sample_at(low, i), expected_of(s[static_cast<std::size_t>(step * static_cast<double>(i))]));
  }
}

TEST(PreviewBytes, ValuesAreClampedAndCutTowardsZero) {
  struct Case {
    float value;
    std::int16_t sample;
  };
  // Half of 32767 is 16383.5, cut to 16383 on either side of zero. The lowest sample is -32767,
  // not -32768, and NaN becomes silence.
  const Case cases[] = {
      {1.2f, 32767},   {-1.0f, -32767}, {-3.0f, -32767},    {0.5f, 16383},
      {-0.5f, -16383}, {0.0f, 0},       {std::nanf(""), 0},
  };
  for (const auto& c : cases) {
    const std::vector<float> s(4, c.value);
    // At the preview rate nothing is averaged, so each value reaches the conversion unchanged.
    const auto bytes = preview_bytes(s, 22'050).value();
    EXPECT_EQ(sample_at(bytes, 0), c.sample) << c.value;
  }
}

TEST(PreviewBytes, TooShortForOneSampleGivesTheHeaderAlone) {
  const std::vector<float> one{0.3f};
  // One sample at a step of about 4.35 makes 0.23 of an output, which is cut to none.
  const auto bytes = preview_bytes(one, 96'000).value();
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(u32_at(bytes, 4), 0u);
  EXPECT_EQ(preview_bytes({}, 44'100).value().size(), 8u);
}

TEST(PreviewBytes, ARateOfZeroIsRefused) {
  const std::vector<float> s(100, 0.1f);
  // A rate of zero would give a step of zero, so it comes back as an error and not as an empty
  // preview.
  const auto r = preview_bytes(s, 0);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("sample rate of 0"), std::string::npos);
}

}  // namespace
