#include "analysis/signal/percussive.hpp"

#include "dsp/hpss.hpp"

namespace tamrix::analysis {

std::vector<float> percussive(const dsp::BandSpectrogram& spec) {
  return dsp::hpss_percussive(spec, kPercussiveTimeFrames, kPercussiveBands);
}

}  // namespace tamrix::analysis
