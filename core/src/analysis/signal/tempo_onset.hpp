#pragma once
// The curve the tempo search and the beat tracker follow.
#include <vector>

#include "analysis/signal/onset_features.hpp"

namespace tamrix::analysis {

inline constexpr float kTempoOnsetKickWeight = 0.5f;
inline constexpr float kTempoOnsetSigma = 1.0f;

// full + 0.5 kick per frame, smoothed with a Gaussian of one frame (7 taps).
std::vector<float> tempo_onset(const OnsetFeatures& features);

}  // namespace tamrix::analysis
