#pragma once
#include <cstdint>
#include <vector>

#include "dsp/band_spectrogram.hpp"
#include "dsp/tasks.hpp"

namespace tamrix::dsp {

// Percussive part of a band spectrogram: S P^2 / (P^2 + H^2 + 1e-12), with H the moving median
// of each band along time (time_len frames) and P the median across neighbouring bands
// (freq_len bands, clipped at the edges, the upper middle for an even count). Same layout as
// s.mags; empty with no frames or no bands.
// Runs of frames and of bands are worked out side by side through `tasks`.
std::vector<float> hpss_percussive(const BandSpectrogram& s, std::uint64_t time_len, std::uint64_t freq_len,
                                   const Tasks& tasks = {});

}  // namespace tamrix::dsp
