/*
 * Hands the spectrogram to the harmonic-percussive separation with windows of 31 frames and 9
 * bands.
 */
#include "analysis/signal/percussive.hpp"

#include "dsp/hpss.hpp"

namespace tamrix::analysis {

std::vector<float> percussive(const dsp::BandSpectrogram& spec, const dsp::Tasks& tasks) {
  return dsp::hpss_percussive(spec, kPercussiveTimeFrames, kPercussiveBands, tasks);
}

}  // namespace tamrix::analysis
