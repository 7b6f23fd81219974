/*
 * Blends the broadband and kick envelopes and smooths the sum; the shorter envelope sets the
 * length, so neither is read past its end.
 */
#include "analysis/signal/tempo_onset.hpp"

#include <algorithm>

#include "dsp/smooth.hpp"

namespace tamrix::analysis {

std::vector<float> tempo_onset(const OnsetFeatures& features) {
  const std::size_t n = std::min(features.full.size(), features.kick.size());
  std::vector<float> sum(n);
  for (std::size_t i = 0; i < n; ++i) sum[i] = features.full[i] + kTempoOnsetKickWeight * features.kick[i];
  return dsp::gauss_smooth(sum, kTempoOnsetSigma);
}

}  // namespace tamrix::analysis
