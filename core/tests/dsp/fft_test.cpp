/*
 * Checks shared FFT plans against results that can be worked out by hand. Plans are looked up by
 * length and direction, with placement as an optional third argument, and then run on buffers the
 * test owns. Neither direction scales its result, so a round trip comes back multiplied by n.
 */
#include "dsp/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace tamrix::dsp {
namespace {

TEST(Fft, ForwardThenInverseScalesByTheLength) {
  for (std::size_t n : {1u, 2u, 7u, 1024u, 1023u}) {
    const FftPlan* forward = FftPlan::get(n, FftDirection::forward);
    const FftPlan* inverse = FftPlan::get(n, FftDirection::inverse);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(inverse, nullptr);
    EXPECT_EQ(forward, FftPlan::get(n, FftDirection::forward));  // planned once
    ComplexBuffer b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = {static_cast<float>(i % 5), static_cast<float>(i % 3) - 1.0f};
    forward->execute(b);
    inverse->execute(b);
    for (std::size_t i = 0; i < n; ++i) {
      // The tolerance grows with n as the values do: at n = 1024 the real part reaches 4 * 1024 =
      // 4096 and may be off by 1.024.
      EXPECT_NEAR(b[i].real(), static_cast<float>(n) * static_cast<float>(i % 5),
                  1e-3f * static_cast<float>(n));
      EXPECT_NEAR(b[i].imag(), static_cast<float>(n) * (static_cast<float>(i % 3) - 1.0f),
                  1e-3f * static_cast<float>(n));
    }
  }
}

TEST(Fft, KnownTransformAndOutOfPlace) {
  // The DFT of a unit impulse at 1 is exp(-2 pi i k / n).
  const std::size_t n = 8;
  ComplexBuffer in(n), out(n);
  // An impulse at 1 rather than 0 makes the sign of the exponent visible: bin 2 of 8 must be -i,
  // where the opposite sign would give +i.
  in[1] = {1.0f, 0.0f};
  const FftPlan* plan = FftPlan::get(n, FftDirection::forward, FftPlacement::out_of_place);
  ASSERT_NE(plan, nullptr);
  plan->execute(in, out);
  for (std::size_t k = 0; k < n; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    EXPECT_NEAR(out[k].real(), std::cos(angle), 1e-6);
    EXPECT_NEAR(out[k].imag(), std::sin(angle), 1e-6);
  }
  EXPECT_EQ(in[1], std::complex<float>(1.0f, 0.0f));  // input kept
  // Wrong placement or short buffers: nothing happens.
  ComplexBuffer untouched(n);
  untouched[0] = {3.0f, 0.0f};
  plan->execute(untouched);
  EXPECT_EQ(untouched[0], std::complex<float>(3.0f, 0.0f));
  ComplexBuffer small(4);
  plan->execute(in, small);
  EXPECT_EQ(small[0], std::complex<float>(0.0f, 0.0f));
}

TEST(Fft, UnplannableSizes) {
  EXPECT_EQ(FftPlan::get(0, FftDirection::forward), nullptr);
  EXPECT_EQ(FftPlan::get(std::size_t{1} << 40, FftDirection::forward), nullptr);
}

TEST(Fft, PlansAreSharedAcrossThreads) {
  // Planning from several threads at once, then running the same plan on separate buffers.
  std::vector<std::thread> threads;
  std::vector<float> sums(4, 0.0f);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &sums] {
      for (std::size_t n = 16; n < 64; ++n) {
        const FftPlan* plan = FftPlan::get(n, FftDirection::forward);
        ComplexBuffer b(n);
        b[0] = {1.0f, 0.0f};
        plan->execute(b);
        // Each thread adds only to its own slot, so the sums need no lock. An impulse at 0
        // transforms to ones, and the 48 lengths from 16 to 63 add up to 48.
        sums[static_cast<std::size_t>(t)] += b[n - 1].real();  // all ones
      }
    });
  }
  for (auto& th : threads) th.join();
  for (float s : sums) EXPECT_FLOAT_EQ(s, 48.0f);
}

}  // namespace
}  // namespace tamrix::dsp
