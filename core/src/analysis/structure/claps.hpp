#pragma once
// Tells hand claps from snare drums among the snare hits.
#include "dsp/band_spectrogram.hpp"
#include "records/analysis.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamrix::analysis {

// One snare hit's measure: a spectral score (low leans to clap) and whether a second burst
// follows the attack 3 to 32 ms after it.
struct SnareScore {
  float score = 0.0f;
  bool bursts = false;
};

// The kick hits with s >= 0.15 that have no snare hit within 40 ms, in kick order (as indices).
std::vector<std::size_t> pure_kicks(std::span<const Hit> kicks, std::span<const Hit> snares);

// True when TAMRIX_DEBUG is present with a valid UTF-8 value (the empty one included).
bool analysis_debug_enabled();

// The score of every snare hit, in snare order. With debug on (by default read from
// TAMRIX_DEBUG), one line per snare goes to standard error.
std::vector<SnareScore> snare_score(std::span<const float> samples, std::uint32_t sr,
                                    const dsp::BandSpectrogram& spec, std::span<const float> perc, double fps,
                                    std::span<const Hit> kicks, std::span<const Hit> snares,
                                    std::optional<bool> debug = std::nullopt);

// The snare hits divided into snares and claps (kind clap), each list re-scaled within itself.
struct ClapSplit {
  std::vector<Hit> snares;
  std::vector<Hit> claps;
};

// Threshold from the song's scores, per-hit flags, a vote over repeated positions of a section,
// then the split. beats are the final beats with their n; sections as the section stage made them.
ClapSplit split_claps(std::span<const Hit> snares, std::span<const SnareScore> scores,
                      std::span<const Beat> beats, std::span<const Section> sections);

}  // namespace tamrix::analysis
