#pragma once
// The percussive part of the song's spectrogram (`perc`), read by the kick, snare and hat
// envelopes and the hit stage.
#include <cstdint>
#include <vector>

#include "dsp/band_spectrogram.hpp"
#include "dsp/tasks.hpp"

namespace tamrix::analysis {

inline constexpr std::uint64_t kPercussiveTimeFrames = 31;
inline constexpr std::uint64_t kPercussiveBands = 9;

// Same shape and layout as spec.mags (empty with no frames or no bands).
std::vector<float> percussive(const dsp::BandSpectrogram& spec, const dsp::Tasks& tasks = {});

}  // namespace tamrix::analysis
