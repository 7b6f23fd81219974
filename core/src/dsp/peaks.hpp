#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::dsp {

// Local maxima of x, ascending: x[i] > threshold, the first maximum of
// [i - pre_max, i + post_max], and at least delta above the mean of [i - pre_avg, i + post_avg]
// (windows clipped at the ends). With wait > 0, peaks closer than wait frames to the last kept
// one replace it only when strictly higher.
std::vector<std::uint64_t> peak_pick(std::span<const float> x, std::uint64_t pre_max, std::uint64_t post_max,
                                     std::uint64_t pre_avg, std::uint64_t post_avg, std::uint64_t wait,
                                     float delta, float threshold);

// Sub-frame position of the peak at p from a parabola through y[p - 1], y[p], y[p + 1], the
// offset clamped to +-0.5; p itself at the ends, past the end, or when the parabola is flat.
double peak_offset(std::span<const float> y, std::uint64_t p);

}  // namespace tamrix::dsp
