#pragma once
// Rounding of computed positions to indices and counts: one contract for every stage.
#include <cstdint>

namespace tamrix::dsp {

// Beyond any buffer the analysis holds, and exactly representable as a double.
inline constexpr double kMaxRoundedIndex = 9.0e15;

// x rounded half away from zero as a signed index. NaN and infinities give 0; finite values beyond
// ±kMaxRoundedIndex saturate there, so the result is always safe to clamp into a buffer.
std::int64_t round_index(double x);

// x rounded half away from zero as a count. NaN and values that round to 0 or less give 0; values
// beyond kMaxRoundedIndex saturate there.
std::uint64_t round_count(double x);

}  // namespace tamrix::dsp
