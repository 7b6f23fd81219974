/*
 * Checks the sinc resampler against independent arithmetic: the Bessel series and filter table
 * against the standard library, single outputs against sums worked out in the test, and whole
 * signals bit for bit against direct_resample, the plain form of the conversion. Other tests cover
 * output lengths, zero rates, empty input and the response to tones. The last test uses Resampler
 * itself, where outputs_before says how many outputs a known start of the input settles and
 * convert fills a chosen range of them.
 */
#include "stems/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <numbers>
#include <vector>

namespace tamrix::stems {
namespace {

// The filter value at t zero crossings from the centre, from the standard library's Bessel
// function rather than the series under test.
double reference_filter(double t) {
  // The sinc is 0/0 at the centre, where its limit is 1.
  const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
  // The window spans 32 zero crossings on each side. Clamping the root's argument at 0 keeps it
  // real when t reaches or slightly passes 32.
  const double u = t / 32.0;
  return sinc * std::cyl_bessel_i(0.0, 8.6 * std::sqrt(std::max(1.0 - u * u, 0.0))) /
         std::cyl_bessel_i(0.0, 8.6);
}

// The table read as the resampler reads it: linear between steps of 1/512.
double reference_tap(double x_steps) {
  // A position is counted in table steps, 512 to a zero crossing: 245.76 takes 0.24 of the value
  // at step 245 and 0.76 of the value at step 246.
  const double i = std::floor(x_steps);
  const double phi = x_steps - i;
  return (1.0 - phi) * reference_filter(i / 512.0) + phi * reference_filter((i + 1.0) / 512.0);
}

std::vector<float> sine(std::size_t n, double freq, std::uint32_t rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  return x;
}

TEST(Resample, BesselSeriesAndTable) {
  for (const double x : {0.0, 0.5, 3.0, 8.6, 20.0}) {
    // A ratio tests relative error, which one tolerance can cover although the function grows from
    // 1 at x = 0 to tens of millions at x = 20.
    EXPECT_NEAR(bessel_i0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-12) << x;
  }
  const std::vector<double> table = sinc_table();
  // 32 zero crossings of 512 steps, plus one closing entry so that the last step still has a
  // right-hand neighbour to interpolate with.
  ASSERT_EQ(table.size(), 16385u);
  EXPECT_DOUBLE_EQ(table[0], 1.0);
  for (const std::size_t j : {1u, 256u, 512u, 700u, 5000u, 16383u, 16384u}) {
    EXPECT_NEAR(table[j], reference_filter(static_cast<double>(j) / 512.0), 1e-12) << j;
  }
  EXPECT_NEAR(table[512], 0.0, 1e-15);  // a zero crossing of the sinc
  EXPECT_LT(std::abs(table[16384]), 1e-15);
}

struct LengthCase {
  std::size_t in;
  std::uint32_t from;
  std::uint32_t to;
  std::size_t out;
};

// The length is in * to / from, rounded to nearest with halves going up: 5 samples from rate 4 to
// 2 give 2.5, hence 3, and 7 from 3 to 2 give 4.67, hence 5. A single sample halved still leaves
// one output.
TEST(Resample, OutputLengths) {
  const LengthCase cases[] = {
      {1000, 44100, 22050, 500},
      {1001, 44100, 22050, 501},  // 500.5 rounds away from zero
      {1, 44100, 22050, 1},
      {2, 44100, 22050, 1},
      {1000, 22050, 44100, 2000},
      {1001, 22050, 44100, 2002},
      {1, 22050, 44100, 2},
      {480, 48000, 44100, 441},
      {7, 3, 2, 5},  // 4.67
      {5, 4, 2, 3},  // 2.5
      {352800, 44100, 22050, 176400},
  };
  for (const LengthCase& c : cases) {
    const auto out = resample(std::vector<float>(c.in, 0.25f), c.from, c.to);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), c.out) << c.in << " " << c.from << "->" << c.to;
  }
}

TEST(Resample, EqualRatesAndEmptyInputGiveACopy) {
  const std::vector<float> x{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(resample(x, 44100, 44100).value(), x);
  EXPECT_EQ(resample(x, 1, 1).value(), x);
  EXPECT_TRUE(resample(std::vector<float>{}, 44100, 22050).value().empty());
  EXPECT_TRUE(resample(std::vector<float>{}, 1, 4000000000u).value().empty());
}

// A target rate of 0 is a valid request for nothing, but a source rate of 0 is an error, also when
// the target is 0 or the input is empty.
TEST(Resample, RateZero) {
  const std::vector<float> x{0.1f, -0.2f};
  const auto to_zero = resample(x, 44100, 0);
  ASSERT_TRUE(to_zero);
  EXPECT_TRUE(to_zero->empty());
  EXPECT_FALSE(resample(x, 0, 44100).has_value());
  EXPECT_FALSE(resample(x, 0, 0).has_value());
  EXPECT_FALSE(resample(std::vector<float>{}, 0, 22050).has_value());
}

TEST(Resample, OneSampleDoubled) {
  const auto out = resample(std::vector<float>{0.8f}, 22050, 44100);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  // fc = 0.96: output 0 sits on the sample, output 1 half a sample later.
  EXPECT_NEAR((*out)[0], 0.96 * 0.8, 1e-6);
  EXPECT_NEAR((*out)[1], 0.96 * reference_tap(0.96 * 0.5 * 512.0) * 0.8, 1e-6);
}

TEST(Resample, HalvingAgreesWithTheDirectSum) {
  std::vector<float> x(400);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] =
        static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 0.5 + 0.1 * static_cast<double>(i % 7));
  const auto out = resample(x, 44100, 22050);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 200u);
  // g = ceil(32 / 0.48) = 67 input samples on each side of the position.
  for (const std::size_t j : {0u, 1u, 33u, 100u, 166u, 199u}) {
    // At half the rate output j lies on input 2j, so c is a whole number.
    const double c = static_cast<double>(j) * 2.0;
    double acc = 0.0;
    for (long k = static_cast<long>(c) - 66; k <= static_cast<long>(c) + 67; ++k) {
      // Input beyond either end counts as silence. Output 0 therefore loses the left half of its
      // taps, and output 199, centred on input 398, nearly all of the right half.
      if (k < 0 || k >= static_cast<long>(x.size())) continue;
      const double steps = std::abs(0.48 * (c - static_cast<double>(k))) * 512.0;
      // The table ends at step 16384. A distance of 66 inputs gives step 16220 and counts; 67
      // gives 16466 and adds nothing.
      if (steps >= 16384.0) continue;
      acc += reference_tap(steps) * x[static_cast<std::size_t>(k)];
    }
    EXPECT_NEAR((*out)[j], 0.48 * acc, 1e-6) << j;
  }
}

TEST(Resample, ConstantFallsOffOnlyAtTheEnds) {
  const auto out = resample(std::vector<float>(2000, 1.0f), 44100, 22050);
  ASSERT_TRUE(out);
  // The filter reaches 67 inputs, about 34 outputs, so the range from 70 to 929 of the 1000
  // outputs stays clear of both ends.
  for (std::size_t j = 70; j < 930; ++j) ASSERT_NEAR((*out)[j], 1.0f, 2e-3) << j;
  // Output 0 sees only the right half of the filter and its centre: 0.5 + fc / 2.
  EXPECT_NEAR((*out)[0], 0.74f, 0.01f);
}

TEST(Resample, PassesTonesBelowTheCutoffAndStopsThoseAbove) {
  const std::uint32_t rate = 44100;
  const auto low = resample(sine(44100, 1000.0, rate), rate, 22050);
  // The new rate can carry tones up to 11025 Hz. Without the filter 15000 Hz would fold back to
  // 7050 Hz, so almost nothing may remain of it.
  const auto high = resample(sine(44100, 15000.0, rate), rate, 22050);
  ASSERT_TRUE(low && high);
  const std::vector<float> expected = sine(22050, 1000.0, 22050);
  double peak_high = 0.0;
  // Leaves out 200 outputs at each end, where the filter still overlaps the silence around the
  // signal.
  for (std::size_t j = 200; j + 200 < 22050; ++j) {
    ASSERT_NEAR((*low)[j], expected[j], 5e-3) << j;
    peak_high = std::max(peak_high, static_cast<double>(std::abs((*high)[j])));
  }
  EXPECT_LT(peak_high, 1e-3);
}

TEST(Resample, UpsampledToneMatchesTheToneAtTheNewRate) {
  const auto up = resample(sine(22050, 440.0, 22050), 22050, 44100);
  ASSERT_TRUE(up);
  const std::vector<float> expected = sine(44100, 440.0, 44100);
  ASSERT_EQ(up->size(), expected.size());
  for (std::size_t j = 200; j + 200 < expected.size(); ++j) ASSERT_NEAR((*up)[j], expected[j], 5e-3) << j;
}

// The conversion as its definition reads: every output sample a direct sum over the taps in
// reach, in input order, skipping taps past the table's end and taps of weight 0.
std::vector<float> direct_resample(const std::vector<float>& x, std::uint32_t from, std::uint32_t to) {
  // Bit equality depends on the order of these operations: the sum runs in double from the lowest
  // input upward, the cutoff factor is applied once at the end, and only then is the value
  // narrowed to float.
  const std::vector<double> table = sinc_table();
  const double r = static_cast<double>(to) / static_cast<double>(from);
  // When lowering the rate the cutoff shrinks with the ratio and the filter widens: halving gives
  // 0.48 and a reach g of 67 inputs, while raising the rate gives 0.96 and a reach of 34.
  const double fc = 0.96 * std::min(r, 1.0);
  const auto g = static_cast<std::int64_t>(std::ceil(32.0 / fc));
  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<float> out(static_cast<std::size_t>(std::round(r * static_cast<double>(x.size()))));
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double c = static_cast<double>(j) / r;
    const auto h = static_cast<std::int64_t>(std::floor(c));
    double acc = 0.0;
    for (std::int64_t k = std::max<std::int64_t>(h - g + 1, 0); k <= std::min<std::int64_t>(h + g, n - 1);
         ++k) {
      const double steps = std::abs(fc * (c - static_cast<double>(k))) * 512.0;
      const auto i = static_cast<std::size_t>(steps);
      // The interpolation reads entry i + 1, and 16384 is the last index, so i may be at most
      // 16383.
      if (i >= 16384) continue;
      const double phi = steps - static_cast<double>(i);
      const double v = (1.0 - phi) * table[i] + phi * table[i + 1];
      if (v != 0.0) acc += v * static_cast<double>(x[static_cast<std::size_t>(k)]);
    }
    out[j] = static_cast<float>(fc * acc);
  }
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The converter's shortcuts (taps made once for outputs on whole input positions, several
// outputs summed side by side, ranges on several workers) give the direct sum's very bits, at
// the ends of the signal too, for signals shorter than the filter and for every worker count.
TEST(Resample, SameBitsAsTheDirectSumOnEveryWorkerCount) {
  struct Rates {
    std::uint32_t from, to;
  };
  // The ratios 2, 3 and 4 put each output on a whole input position; from 48000 to 44100 only
  // every 147th output lands on one, and from 22050 to 44100 every second.
  const Rates rates[] = {{44100, 22050}, {48000, 44100}, {22050, 44100}, {88200, 22050},
                         {32000, 22050}, {44100, 48000}, {66150, 22050}, {7, 3}};
  // Halving looks at 134 input positions per output, so 134 and 135 are the lengths at which the
  // signal just fills that window and just exceeds it.
  for (const std::size_t length : {1u, 5u, 67u, 134u, 135u, 301u, 5003u, 20000u}) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i)
      x[i] =
          static_cast<float>(std::sin(0.013 * static_cast<double>(i * i % 977)) - (i % 3 == 0 ? 0.3 : 0.0));
    // Puts a negative zero into the middle, a value whose sign only a comparison of bits can
    // follow.
    if (length > 4) x[length / 2] = -0.0f;
    for (const Rates rt : rates) {
      const std::vector<float> want = direct_resample(x, rt.from, rt.to);
      for (const std::size_t workers : {1u, 3u, 8u}) {
        const auto got = resample(x, rt.from, rt.to, workers);
        ASSERT_TRUE(got);
        ASSERT_TRUE(same_bits(*got, want))
            << length << " samples " << rt.from << "->" << rt.to << " on " << workers << " workers";
      }
    }
  }
}

// Signals of very different lengths, one of them empty, share the workers; each result must stay
// at its signal's index and match that signal converted alone.
TEST(Resample, SeveralSignalsAtOnceAsEachAlone) {
  const std::vector<float> a = sine(30011, 440.0, 44100);
  const std::vector<float> b = sine(7, 100.0, 44100);
  const std::vector<float> empty;
  const std::vector<float> d = sine(100000, 3000.0, 44100);
  const std::span<const float> signals[] = {a, b, empty, d};
  for (const std::size_t workers : {1u, 2u, 5u}) {
    const auto all = resample_all(signals, 44100, 22050, workers);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::vector<float> one(signals[i].begin(), signals[i].end());
      EXPECT_TRUE(same_bits((*all)[i], direct_resample(one, 44100, 22050))) << i << " on " << workers;
    }
  }
  const auto copies = resample_all(signals, 44100, 44100, 3);
  ASSERT_TRUE(copies);
  EXPECT_EQ((*copies)[0], a);
  // A zero source rate fails the whole call, while a zero target rate still returns one empty
  // result per signal.
  EXPECT_FALSE(resample_all(signals, 0, 22050, 3).has_value());
  const auto none = resample_all(signals, 44100, 0, 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)[3].empty());
}

}  // namespace
}  // namespace tamrix::stems

namespace tamrix::stems {
namespace {

// The outputs counted as reading only the known start of the input come out the same when the
// rest of the input is not known yet (here: noise in its place).
TEST(Resample, OutputsBeforeAPointReadOnlyTheInputBeforeIt) {
  struct Rates {
    std::uint32_t from, to;
  };
  const std::size_t length = 6000;
  std::vector<float> x(length);
  for (std::size_t i = 0; i < length; ++i) x[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  for (const Rates rt : {Rates{44100, 22050}, Rates{48000, 44100}, Rates{22050, 44100}}) {
    const auto rs = Resampler::make(rt.from, rt.to);
    ASSERT_TRUE(rs);
    const std::size_t outputs = rs->output_length(length);
    std::vector<float> want(outputs);
    rs->convert(x, 0, outputs, want.data());
    // With the whole input known each output is settled, also those at the end whose taps run into
    // silence; with nothing known none is.
    EXPECT_EQ(rs->outputs_before(length, length), outputs);
    EXPECT_EQ(rs->outputs_before(0, length), 0u);
    // 80 lies just above the reach of 67 inputs in the halving case, so only the first few outputs
    // are settled; the other values fall well inside the signal.
    for (const std::size_t ready : {std::size_t{80}, std::size_t{1000}, std::size_t{4321}}) {
      const std::size_t upto = rs->outputs_before(ready, length);
      std::vector<float> start = x;
      // The signal stays within -1..1, so reading even one unknown sample with a noticeable weight
      // would change the output.
      for (std::size_t i = ready; i < length; ++i) start[i] = (i % 2 == 0) ? 7.0f : -7.0f;
      // Fatal bounds that keep the comparison meaningful: some outputs must be settled, but not
      // all, as the tail of the input is still unknown.
      ASSERT_GT(upto, 0u);
      ASSERT_LT(upto, outputs);
      std::vector<float> got(upto);
      rs->convert(start, 0, upto, got.data());
      EXPECT_TRUE(std::memcmp(got.data(), want.data(), upto * sizeof(float)) == 0)
          << rt.from << "->" << rt.to << " ready " << ready;
    }
  }
}

}  // namespace
}  // namespace tamrix::stems
